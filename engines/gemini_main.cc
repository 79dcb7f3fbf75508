// mirune-gemini: draws one image with the Gemini engine from the command line
// and tells how long it took.
#include "engines/engine_cli.h"
#include "engines/gemini.h"
#include "platform/env.h"

int main(int argc, char** argv) {
  mirune::init_agy_bin();
  mirune::EngineCli cli{"mirune-gemini",
                        [](const std::string& prompt, const std::string& out, const std::vector<std::string>& refs) {
                          return mirune::gemini::generate(prompt, out, refs);
                        },
                        true};
  return mirune::run_engine_cli(cli, mirune::program_args(argc, argv));
}
