// mirune: the application (see launcher/app.h).
#include <cstdio>
#include <cstdlib>

#include "launcher/app.h"
#include "platform/env.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

int main(int argc, char** argv) {
#if !defined(_WIN32)
  ::signal(SIGPIPE, SIG_IGN);  // a closed pipe must not end the program
#endif
  const int code = mirune::launcher_main(mirune::program_args(argc, argv));
  // Connection, job and refresh threads are not waited for: they end with the process.
  std::fflush(nullptr);
  std::_Exit(code);
}
