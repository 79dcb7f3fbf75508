// mirune-server: the service alone in a terminal (see service/console.h).
#include <cstdio>
#include <cstdlib>

#include "launcher/env.h"
#include "service/console.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

int main(int argc, char** argv) {
#if !defined(_WIN32)
  ::signal(SIGPIPE, SIG_IGN);  // a closed terminal or pipe must not end the service
#endif
  const int code = mirune::run_console(mirune::program_args(argc, argv));
  // Connection, job and refresh threads are not waited for: they end with the process.
  std::fflush(nullptr);
  std::_Exit(code);
}
