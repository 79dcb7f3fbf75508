/*
 * Parses the engine arguments, reads the prompt file and hands prompt, output path and references
 * to the EngineCli's generate function, then prints the written path after lexical normalisation,
 * with elapsed seconds when print_elapsed is set. A usage error prints the usage line and the
 * problem to stderr and returns 2; any exception from reading or drawing prints its message and
 * returns 1. Timing starts after parsing, so the seconds cover reading the prompt as well as
 * drawing.
 */
#include "engines/engine_cli.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "common/text.h"
#include "engines/attempt.h"
#include "platform/env.h"

namespace mirune {
namespace {

// The two optionals stay empty until given, so parse can name which required options are missing;
// refs keep command-line order.
struct CliOptions {
  std::optional<std::string> prompt_file;
  std::optional<std::string> out;
  std::vector<std::string> refs;
};

int usage(const std::string& program, const std::string& problem) {
  std::fprintf(stderr, "usage: %s --prompt-file PATH --out PATH [--ref PATH]...\n%s: エラー: %s\n",
               program.c_str(), program.c_str(), problem.c_str());
  return 2;
}

// Reads "--name value" and "--name=value"; nothing on a usage error, which
// `problem` then describes.
std::optional<CliOptions> parse(const std::vector<std::string>& args, std::string& problem) {
  CliOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool has_value = false;
    // Only an argument starting with "--" is split, at its first "=": "--out=a=b.png" gives the
    // value "a=b.png". The name is checked after splitting, so "--size=9" is refused as unknown
    // and the whole argument is shown.
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name != "--prompt-file" && name != "--out" && name != "--ref") {
      problem = "知らない引数です: " + args[i];
      return std::nullopt;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        problem = name + " には値が必要です";
        return std::nullopt;
      }
      // The next argument is taken whatever it looks like, so "--out --ref" sets out to "--ref"; a
      // repeated --prompt-file or --out keeps the last value.
      value = args[++i];
    }
    if (name == "--prompt-file") options.prompt_file = value;
    else if (name == "--out") options.out = value;
    else options.refs.push_back(value);
  }
  std::string missing;
  if (!options.prompt_file) missing = "--prompt-file";
  // With both absent the message lists "--prompt-file, --out".
  if (!options.out) missing += std::string(missing.empty() ? "" : ", ") + "--out";
  if (!missing.empty()) {
    problem = "必須のオプションがありません: " + missing;
    return std::nullopt;
  }
  return options;
}

std::string read_prompt(const std::string& path) {
  const std::string bytes = read_file(utf8_path(path));
  // The bytes are refused if lossy decoding would change them; otherwise they pass on untouched,
  // leading spaces and line breaks included.
  if (decode_utf8_lossy(bytes) != bytes) throw std::runtime_error("プロンプトのファイルが UTF-8 ではありません: " + path);
  return bytes;
}

}  // namespace

std::string elapsed_line(const std::string& path, double seconds) {
  return path + " " + std::to_string(round_half_even(seconds)) + "秒";
}

int run_engine_cli(const EngineCli& cli, const std::vector<std::string>& args) {
  std::string problem;
  const auto options = parse(args, problem);
  if (!options) return usage(cli.program, problem);
  const auto start = std::chrono::steady_clock::now();
  try {
    const std::string prompt = read_prompt(*options->prompt_file);
    const std::string written = cli.generate(prompt, *options->out, options->refs);
    // Turns "dir//./x.png" into "dir/x.png".
    const std::string shown = path_utf8(utf8_path(written).lexically_normal());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string line = cli.print_elapsed ? elapsed_line(shown, seconds) : shown;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

}  // namespace mirune
