// Where an engine's outside tool is run from: looked up once (find_tool,
// else its usual ~/.local/bin place) on first use, so that every run of a
// session starts the same program; tests may fix it beforehand.
#pragma once

#include <mutex>
#include <string>

namespace mirune {

class ToolProgram {
 public:
  explicit ToolProgram(std::string name) : name_(std::move(name)) {}

  // The program's path, looked up on the first call.
  const std::string& path();

  // Fixes the path (tests; before any other thread uses it).
  void set_for_testing(const std::string& path);

 private:
  std::string name_;
  std::once_flag looked_up_;
  std::string path_;
};

}  // namespace mirune
