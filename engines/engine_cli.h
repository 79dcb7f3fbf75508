// The command-line entry shared by mirune-codex and mirune-gemini: draws one
// image with --prompt-file, --out and repeatable --ref, prints the output path
// (and for Gemini the elapsed seconds) and returns the exit status: 0 drawn,
// 1 failed (the message on stderr), 2 a usage error.
#pragma once

#include <string>
#include <vector>

#include "engines/engine.h"

namespace mirune {

struct EngineCli {
  std::string program;         // "mirune-codex"
  GenerateFn generate;         // with the engine's own attempts and time-out
  bool print_elapsed = false;  // "<path> <seconds>秒"
};

int run_engine_cli(const EngineCli& cli, const std::vector<std::string>& args);

// "<path> <seconds>秒" with the seconds rounded to a whole number, ties to even.
std::string elapsed_line(const std::string& path, double seconds);

}  // namespace mirune
