// mirune-server end to end: the real executable on a loopback port, with a
// temporary HOME, a scratch resource tree and a stand-in browser opener.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/testing/child_process.h"
#include "tests/testing/raw_http.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mirune::testing::ChildProcess;
using mirune::testing::http_request;
using mirune::testing::TempDir;

// A bound on a hang, not a pace: the slowest loaded machine answers well
// within it.
constexpr auto kPatience = 60s;

// A development run in scratch folders; `xdg-open` writes each URL it is
// given to opened.txt.
class ServerE2E : public ::testing::Test {
 protected:
  // SetUp links the resource tree into src_ and writes an executable xdg-open script into bin_.
  // start() puts bin_ first on PATH, so a server that runs xdg-open finds this script, which
  // appends its first argument to opened.txt in work_.
  void SetUp() override {
    mirune::testing::link_resource_tree(src_.path());
    fs::create_directories(bin_.path());
    // The script appends rather than overwrites, so a second opener run would add a second line
    // and fail the exact comparisons with wait_opened().
    std::ofstream(bin_.path() / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened().string() << "'\n";
    // owner_all gives read, write and execute to the owner only; without the execute bit the
    // script could not be run.
    fs::permissions(bin_.path() / "xdg-open", fs::perms::owner_all);
  }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> args) {
    // The executable path becomes argv[0], so callers pass only the flags.
    args.insert(args.begin(), MIRUNE_SERVER_EXECUTABLE);
    // HOME and MIRUNE_SOURCE_ROOT point at scratch folders, PATH starts at bin_, and DISPLAY is
    // removed (nullopt). The child runs with work_ as its working directory, where opened.txt
    // lives.
    return std::make_unique<ChildProcess>(
        args,
        std::map<std::string, std::optional<std::string>>{
            {"HOME", home_.path().string()},
            {"MIRUNE_SOURCE_ROOT", src_.path().string()},
            {"PATH", bin_.path().string() + ":/usr/bin:/bin"},
            {"DISPLAY", std::nullopt}},
        work_.path());
  }

  fs::path opened() const { return work_.path() / "opened.txt"; }

  // What the stand-in opener wrote, once it wrote a whole line.
  std::string wait_opened() const {
    // Polls every 20 ms until a newline shows the line is whole, or until kPatience runs out. On
    // timeout it returns whatever is there, so the caller's comparison fails instead of hanging.
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (testing::slurp(opened()).find('\n') == std::string::npos && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);
    return testing::slurp(opened());
  }

  // The port from "ミルネを起動しました：http://127.0.0.1:<port>（…）".
  static int started_port(const std::string& out) {
    std::smatch m;
    const std::regex line("ミルネを起動しました：http://127\\.0\\.0\\.1:(\\d+)（止めるときは Ctrl\\+C）\n");
    return std::regex_search(out, m, line) ? std::stoi(m[1]) : -1;
  }

  TempDir src_, home_, work_, bin_;
};

TEST_F(ServerE2E, ServesSettingsFilesAndThePageThenEndsOnCtrlC) {
  // Port 0 leaves the choice of a free port to the system; the real port is read back from the
  // start line.
  auto server = start({"--port", "0", "--no-quota-refresh"});
  ASSERT_TRUE(server->wait_for_output("（止めるときは Ctrl+C）\n", kPatience)) << server->err();
  const int port = started_port(server->out());
  ASSERT_GT(port, 0) << server->out();
  const std::string out_dir = (src_.path() / "作ったキャラ").string();

  // The output root exists before the first request.
  EXPECT_TRUE(fs::is_directory(out_dir));
  EXPECT_EQ(http_request(port, "GET", "/api/settings").body,
            R"({"out_dir": ")" + out_dir + R"(", "default_out_dir": ")" + out_dir +
                R"(", "out_dir_example": "/home/you/Pictures/ミルネ", "wait_at_limit": true})");
  // Reading the settings does not create settings.json; only the reset below writes it.
  EXPECT_FALSE(fs::exists(src_.path() / "app" / "settings.json"));

  fs::create_directories(fs::path(out_dir) / "250101-000000-ミク");
  std::ofstream(fs::path(out_dir) / "250101-000000-ミク" / "候補1.png") << "PNG";
  // The path is the percent-encoded UTF-8 of the folder and file created just above.
  const auto file = http_request(port, "GET", "/files/250101-000000-%E3%83%9F%E3%82%AF/%E5%80%99%E8%A3%9C1.png");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.header("Content-Type"), "image/png");
  EXPECT_EQ(file.body, "PNG");

  EXPECT_EQ(http_request(port, "POST", "/api/settings/reset").body, R"({"out_dir": ")" + out_dir + R"("})");
  // The reset writes out_dir alone, indented by two spaces.
  EXPECT_EQ(testing::slurp(src_.path() / "app" / "settings.json"), "{\n  \"out_dir\": \"" + out_dir + "\"\n}");

  const auto page = http_request(port, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html");

  // The browser is opened 0.8 s after the start, on the page URL.
  EXPECT_EQ(wait_opened(), "http://127.0.0.1:" + std::to_string(port) + "\n");

  // SIGINT is what Ctrl+C sends; a clean end means status 0 and 終了しました as the last output line.
  server->signal(SIGINT);
  EXPECT_EQ(server->wait(kPatience), 0);
  const std::string out = server->out();
  EXPECT_EQ(out.substr(out.size() - std::string("\n終了しました\n").size()), "\n終了しました\n");
  EXPECT_EQ(server->err(), "");  // no request log
}

TEST_F(ServerE2E, BusyPortMeansAlreadyRunning) {
  // The holder keeps a system-chosen port busy, so the server finds it taken and reports that one
  // is already running.
  const auto holder = mirune::testing::ForeignListener::hold(0);
  ASSERT_TRUE(holder);
  const int port = holder->port();

  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  // With --no-browser the run exits 0 and opens nothing; the next run, without the flag, opens the
  // same URL.
  auto quiet = start({"--port", std::to_string(port), "--no-browser"});
  EXPECT_EQ(quiet->wait(kPatience), 0);
  EXPECT_EQ(quiet->out(), "すでに起動しています：" + url +
                              "（新しい機能を使うには、前に開いた黒い窓を閉じてから起動し直す）\n");
  EXPECT_FALSE(fs::exists(opened()));

  auto opening = start({"--port", std::to_string(port)});
  EXPECT_EQ(opening->wait(kPatience), 0);
  EXPECT_EQ(wait_opened(), url + "\n");
}

TEST_F(ServerE2E, StartFailuresEndWithStatusOne) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--port"}, {"--port", "x9"}, {"--port", "70000"}, {"--no-browser", "--port", "--no-browser"}}) {
    auto server = start(args);
    EXPECT_EQ(server->wait(kPatience), 1) << args.back();
    EXPECT_NE(server->err(), "");
    EXPECT_EQ(server->out(), "");
  }
  // With the arguments valid, a missing catalog file still ends the start with status 1 and
  // nothing on stdout.
  fs::remove(src_.path() / "character_catalog.yaml");
  auto broken = start({"--port", "0", "--no-browser"});
  EXPECT_EQ(broken->wait(kPatience), 1);
  EXPECT_NE(broken->err(), "");
  EXPECT_EQ(broken->out(), "");
}

}  // namespace
}  // namespace mirune
