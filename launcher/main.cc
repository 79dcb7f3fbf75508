// mirune: the application (see launcher/app.h).
#include <cstdio>
#include <cstdlib>

#include "launcher/app.h"
#include "platform/env.h"
#include "platform/interrupt.h"

int main(int argc, char** argv) {
  mirune::ignore_broken_pipes();  // a closed pipe must not end the program
  const int code = mirune::launcher_main(mirune::program_args(argc, argv));
  // Connection, job and refresh threads are not waited for: they end with the process.
  std::fflush(nullptr);
  std::_Exit(code);
}
