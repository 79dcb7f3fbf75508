// The real folder dialog of `mirune --run choose_folder`, shown on the X
// display of the test run (Xvfb) and answered with xdotool as a user would;
// also as the choose endpoint of a running mirune-server opens it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "common/json.h"
#include "platform/env.h"
#include "platform/process.h"
#include "tests/testing/child_process.h"
#include "tests/testing/raw_http.h"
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
    if (!get_env("DISPLAY")) {
      if (get_env("MIRUNE_REQUIRE_ALL")) FAIL() << "no X display (the suite runs under xvfb-run)";
      GTEST_SKIP() << "no X display (the suite runs under xvfb-run)";
    }
    home_ = dir_.path() / "home";
    start_ = dir_.path() / "start";
    fs::create_directories(home_);
    fs::create_directories(start_ / "chosen");
    ::setenv("HOME", home_.c_str(), 1);
  }

  // Starts the dialog process; its result arrives when the dialog closes.
  std::future<ProcessResult> open_dialog(std::vector<std::string> args) {
    args.insert(args.begin(), {MIRUNE_EXECUTABLE, "--run", "choose_folder"});
    return std::async(std::launch::async, [args] { return run(args, 180); });
  }

  // Types a folder into the dialog's location field and accepts it.
  template <typename Pending>
  void answer_with(const fs::path& folder, Pending& pending) {
    focus_dialog(pending);
    if (::testing::Test::HasFatalFailure()) return;
    keys({"key", "ctrl+l"});
    keys({"type", "--delay", "20", folder.string() + "/"});
    // The first Return may only complete the typed location; another goes
    // only when the dialog has not ended a while after the last.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      keys({"key", "Return"});
    } while (pending.wait_for(std::chrono::seconds(2)) != std::future_status::ready &&
             std::chrono::steady_clock::now() < give_up);
  }

  // Waits for the dialog window by its title and gives it the keyboard. A
  // dialog process (or request) that ends first fails at once with what is
  // known; no window within a minute fails too.
  template <typename Pending>
  void focus_dialog(Pending& pending) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string window;
    while (window.empty()) {
      const ProcessResult found = run({"xdotool", "search", "--name", TITLE});
      window = found.out.substr(0, found.out.find('\n'));
      if (!window.empty()) break;
      ASSERT_NE(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::ready)
          << "the folder dialog ended before its window appeared: " << describe(pending.get());
      ASSERT_LT(std::chrono::steady_clock::now(), give_up)
          << "no window titled " << TITLE << " appeared within 60 s";
    }
    run({"xdotool", "windowfocus", "--sync", window});
  }

  static std::string describe(const ProcessResult& result) {
    return "exit " + std::to_string(result.exit_code) + ", stderr: " + result.err;
  }
  static std::string describe(const mirune::testing::RawReply& reply) {
    return "HTTP " + std::to_string(reply.status) + ": " + reply.body;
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
  ASSERT_NO_FATAL_FAILURE(focus_dialog(dialog));
  keys({"key", "Escape"});
  const ProcessResult result = dialog.get();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "\n");
}

TEST_F(ChooserDialog, TypedFolderIsPrintedWithALineEnd) {
  auto dialog = open_dialog({start_.string()});
  ASSERT_NO_FATAL_FAILURE(answer_with(start_ / "chosen", dialog));
  const ProcessResult result = dialog.get();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, (start_ / "chosen").string() + "\n");
}

TEST_F(ChooserDialog, WithoutAFolderItOpensAtHome) {
  auto dialog = open_dialog({});
  ASSERT_NO_FATAL_FAILURE(focus_dialog(dialog));
  keys({"key", "alt+o"});  // accept the folder the dialog shows
  const ProcessResult result = dialog.get();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, home_.string() + "\n");
}

// The console entry serves the page while developing: its choose endpoint
// must open the dialog through its own executable too.
TEST_F(ChooserDialog, ChooseEndpointOfARunningServerShowsTheDialog) {
  using mirune::testing::http_request;
  const TempDir src, work;
  mirune::testing::link_resource_tree(src.path());
  mirune::testing::ChildProcess server(
      {MIRUNE_SERVER_EXECUTABLE, "--port", "0", "--no-browser", "--no-quota-refresh"},
      {{"HOME", home_.string()}, {"MIRUNE_SOURCE_ROOT", src.path().string()}}, work.path());
  ASSERT_TRUE(server.wait_for_output("（止めるときは Ctrl+C）\n", std::chrono::seconds(60))) << server.err();
  const std::string out = server.out();
  const size_t colon = out.find("127.0.0.1:");
  ASSERT_NE(colon, std::string::npos) << out;
  const int port = std::stoi(out.substr(colon + 10));
  const auto choose = [port] {
    return std::async(std::launch::async, [port] { return http_request(port, "POST", "/api/settings/choose"); });
  };

  auto chosen = choose();
  ASSERT_NO_FATAL_FAILURE(answer_with(start_ / "chosen", chosen));
  const auto reply = chosen.get();
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(Json::parse(reply.body), Json({{"out_dir", (start_ / "chosen").string()}}));

  auto cancelled = choose();
  ASSERT_NO_FATAL_FAILURE(focus_dialog(cancelled));
  keys({"key", "Escape"});
  const auto cancel_reply = cancelled.get();
  EXPECT_EQ(cancel_reply.status, 200) << cancel_reply.body;
  EXPECT_EQ(Json::parse(cancel_reply.body),
            Json({{"out_dir", (start_ / "chosen").string()}, {"cancelled", true}}));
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
