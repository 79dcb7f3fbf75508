// Minimal placeholder: the full environment layer replaces this file.
#include "launcher/env.h"

#include <cstdlib>

namespace mirune {
namespace {
fs::path& src_root() {
  static fs::path root = MIRUNE_SOURCE_DIR;
  return root;
}
}  // namespace
const fs::path& SRC() { return src_root(); }
void set_src(const fs::path& root) { src_root() = root; }
std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}
fs::path home_dir() { return get_env("HOME").value_or("/"); }
}  // namespace mirune
