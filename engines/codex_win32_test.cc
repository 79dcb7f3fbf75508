// The Codex engine on Windows against the Windows stand-in installed as
// codex.cmd (the shape npm gives the real tool): the batch-file path, the
// request on standard input, references and output in folders with blanks
// and non-ASCII names, and the session folder below %USERPROFILE%.
#include "engines/codex.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "platform/env.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

class CodexEngineWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_profile_ = get_env("USERPROFILE").value_or("");
    home_ = temp_.path() / utf8_path("ホーム 1");
    tools_ = temp_.path() / utf8_path("道具 の箱");
    fs::create_directories(home_);
    fs::create_directories(tools_);
    fs::copy_file(utf8_path(MIRUNE_WIN_STANDIN), tools_ / "mirune_standin.exe");
    fs::copy_file(utf8_path(MIRUNE_WIN_STANDIN_DIR) / "standin.cmd", tools_ / "codex.cmd");
    _wputenv_s(L"USERPROFILE", home_.wstring().c_str());
    set_codex_bin_for_testing(path_utf8(tools_ / "codex.cmd"));
  }
  void TearDown() override {
    _wputenv_s(L"USERPROFILE", utf8_path(saved_profile_).wstring().c_str());
    _wputenv_s(L"MIRUNE_STANDIN_CODEX", L"");
  }

  testing::TempDir temp_;
  fs::path home_, tools_;
  std::string saved_profile_;
};

TEST_F(CodexEngineWin32, DrawsThroughABatchTool) {
  const fs::path ref = temp_.path() / utf8_path("参考 画像 100%.png");
  std::ofstream(ref) << "reference";
  const fs::path out = temp_.path() / utf8_path("出力 先") / "a.png";
  const std::string prompt = "少女, \"quoted\" 100% & | ^ <x> !y!";
  EXPECT_EQ(codex::generate(prompt, path_utf8(out), {path_utf8(ref)}, 0, 60), path_utf8(out));
  const std::string picture = testing::slurp(out);
  EXPECT_EQ(picture.rfind("\x89PNG", 0), 0u);
  EXPECT_NE(picture.find(codex::request_text(prompt)), std::string::npos) << "the request did not arrive whole";
  EXPECT_TRUE(fs::is_directory(home_ / ".codex" / "generated_images"));
}

TEST_F(CodexEngineWin32, AFailedRunFailsWithTheToolsOwnWords) {
  _wputenv_s(L"MIRUNE_STANDIN_CODEX", L"nologin");
  try {
    codex::generate("a girl", path_utf8(temp_.path() / "out.png"), {}, 0, 60);
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Not logged in"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace mirune
