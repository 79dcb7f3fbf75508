// Test support for the engine tests: a temporary HOME, TMPDIR and record
// folder for the stand-in tools, small scripts standing in for a tool that
// misbehaves, and a look at what the stand-ins were called with.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/testing/testing.h"

namespace mirune::testing {

class EngineSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    home = root_.path() / "home";
    tmp = root_.path() / "tmp";
    record = root_.path() / "record";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(tmp);
    for (const char* name : {"HOME", "TMPDIR", "MIRUNE_STANDIN_RECORD", "MIRUNE_EPHEMERAL", "MIRUNE_STANDIN_CODEX",
                             "MIRUNE_STANDIN_AGY", "MIRUNE_STANDIN_DELAY", "CODEX_HOME", "CODEX_API_KEY"}) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
      ::unsetenv(name);
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("MIRUNE_STANDIN_RECORD", record.c_str(), 1);
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  // An executable shell script at root/<name>.
  std::string script(const std::string& name, const std::string& body) {
    const auto path = root_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  // The argument vectors of the recorded runs of `tool`, in no fixed order.
  std::vector<std::vector<std::string>> runs(const std::string& tool) const {
    std::vector<std::vector<std::string>> all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(record, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(tool + "-", 0) != 0 || entry.path().extension() != ".argv") continue;
      std::vector<std::string> argv;
      std::string bytes = read(entry.path()), piece;
      for (char c : bytes) {
        if (c == '\0') argv.push_back(piece), piece.clear();
        else piece += c;
      }
      all.push_back(argv);
    }
    return all;
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static bool empty_folder(const std::filesystem::path& path) {
    return std::filesystem::is_empty(path);
  }

  std::filesystem::path home, tmp, record;

 private:
  TempDir root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace mirune::testing
