// The real folder dialog of `mirune --run choose_folder`, shown on the X
// display of the test run (Xvfb) and answered with xdotool as a user would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "launcher/env.h"
#include "launcher/process.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using mirune::testing::TempDir;

const std::string TITLE = "キャラの保存先を選んでください";

ProcessResult run(std::vector<std::string> argv, double timeout = 30) {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.timeout_seconds = timeout;
  return run_process(options);
}

class ChooserDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!get_env("DISPLAY")) GTEST_SKIP() << "no X display (the suite runs under xvfb-run)";
    home_ = dir_.path() / "home";
    start_ = dir_.path() / "start";
    fs::create_directories(home_);
    fs::create_directories(start_ / "chosen");
    ::setenv("HOME", home_.c_str(), 1);
  }

  // Starts the dialog process; its result arrives when the dialog closes.
  std::future<ProcessResult> open_dialog(std::vector<std::string> args) {
    args.insert(args.begin(), {MIRUNE_EXECUTABLE, "--run", "choose_folder"});
    return std::async(std::launch::async, [args] { return run(args, 60); });
  }

  // Waits for the dialog window by its title and gives it the keyboard.
  void focus_dialog() {
    const ProcessResult found = run({"xdotool", "search", "--sync", "--name", TITLE});
    ASSERT_EQ(found.exit_code, 0) << found.err;
    const std::string window = found.out.substr(0, found.out.find('\n'));
    run({"xdotool", "windowfocus", "--sync", window});
  }

  static void keys(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    run(args);
  }

  TempDir dir_;
  fs::path home_, start_;
};

TEST_F(ChooserDialog, CancelPrintsOnlyALineEnd) {
  auto dialog = open_dialog({start_.string()});
  focus_dialog();
  keys({"key", "Escape"});
  const ProcessResult result = dialog.get();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "\n");
}

TEST_F(ChooserDialog, TypedFolderIsPrintedWithALineEnd) {
  auto dialog = open_dialog({start_.string()});
  focus_dialog();
  keys({"key", "ctrl+l"});
  keys({"type", "--delay", "20", (start_ / "chosen").string() + "/"});
  // The first Return may only complete the typed location.
  for (int i = 0; i < 3 && dialog.wait_for(std::chrono::milliseconds(700)) != std::future_status::ready;
       ++i) {
    keys({"key", "Return"});
  }
  const ProcessResult result = dialog.get();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, (start_ / "chosen").string() + "\n");
}

TEST_F(ChooserDialog, WithoutAFolderItOpensAtHome) {
  auto dialog = open_dialog({});
  focus_dialog();
  keys({"key", "alt+o"});  // accept the folder the dialog shows
  const ProcessResult result = dialog.get();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, home_.string() + "\n");
}

TEST(InlineToolDispatch, OtherToolNamesEndWithTwoAndPrintNothing) {
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{MIRUNE_EXECUTABLE, "--run"},
        std::vector<std::string>{MIRUNE_EXECUTABLE, "--run", "open_folder", "/tmp"},
        std::vector<std::string>{MIRUNE_EXECUTABLE, "--run", "--selftest"}}) {
    const ProcessResult result = run(argv);
    EXPECT_EQ(result.exit_code, 2) << argv.back();
    EXPECT_EQ(result.out, "") << argv.back();
  }
}

}  // namespace
}  // namespace mirune
