// mirune-codex: draws one image with the Codex engine from the command line.
#include "engines/codex.h"
#include "engines/engine_cli.h"
#include "platform/env.h"

int main(int argc, char** argv) {
  mirune::init_codex_bin();
  mirune::EngineCli cli{"mirune-codex",
                        [](const std::string& prompt, const std::string& out, const std::vector<std::string>& refs) {
                          return mirune::codex::generate(prompt, out, refs);
                        },
                        false};
  return mirune::run_engine_cli(cli, mirune::program_args(argc, argv));
}
