/*
 * Resolves a tool's path once through tool_path, shared by every later caller.
 */
#include "engines/tool_program.h"

#include "platform/env.h"

namespace mirune {

const std::string& ToolProgram::path() {
  std::call_once(looked_up_, [this] { path_ = tool_path(name_); });
  return path_;
}

void ToolProgram::set_for_testing(const std::string& path) {
  // Spends the once_flag first so that a later path() call cannot overwrite the fixed value.
  this->path();
  path_ = path;
}

}  // namespace mirune
