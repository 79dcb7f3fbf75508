// Stands in for the service in the job-object test: runs the command given on
// its command line through run_process (no time-out) and passes the child's
// output on. The test ends this process from outside and watches whether the
// child and what it started end with it.
#include <cstdio>

#include "platform/env.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  mirune::ProcessOptions options;
  options.argv = mirune::program_args(argc, argv);
  options.creation_flags = mirune::hidden_window();
  try {
    const auto result = mirune::run_process(options);
    std::fwrite(result.out.data(), 1, result.out.size(), stdout);
    return result.exit_code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 125;
  }
}
