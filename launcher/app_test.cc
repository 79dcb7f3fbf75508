/*
 * Tests the launcher's parts that need no running application: argument dispatch, first_port
 * parsing, the control window's placement arithmetic and the instance probe. The probe test binds
 * a real HttpServer on a port the system picks and serves it on a thread. It then checks both
 * _ours' answer and that the probe asked for /api/settings.
 */
#include "launcher/app.h"

#include <gtest/gtest.h>

#include <thread>

#include "gui/control_window.h"
#include "http/http_server.h"
#include "service/console.h"

namespace mirune {
namespace {

// "--run" counts only in first place and "--selftest" only as a whole argument, so "--selftest=1"
// falls through to the application.
TEST(Dispatch, FirstArgumentRunWinsThenSelftestAnywhere) {
  const struct {
    std::vector<std::string> args;
    Command expected;
  } cases[] = {
      {{}, Command::kApp},
      {{"--port", "9000"}, Command::kApp},
      {{"--run", "choose_folder", "/x", "--selftest"}, Command::kInlineTool},
      {{"--run"}, Command::kInlineTool},
      {{"--selftest", "--run"}, Command::kSelftest},
      {{"--port", "1", "--selftest"}, Command::kSelftest},
      {{"x", "--run", "choose_folder"}, Command::kApp},
      {{"--selftest=1"}, Command::kApp},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_command(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(FirstPort, WholeNumberAfterTheFirstPortSwitch) {
  EXPECT_EQ(first_port({}), 8765);
  EXPECT_EQ(first_port({"--no-browser"}), 8765);
  EXPECT_EQ(first_port({"--port", "9000"}), 9000);
  // Only the first "--port" counts. Its value must be a whole number from 0 to 65535, and 0 is
  // accepted.
  EXPECT_EQ(first_port({"--port", "9000", "--port", "7"}), 9000);
  EXPECT_EQ(first_port({"--port", "0"}), 0);
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"--port"}, {"--port", ""}, {"--port", "9k"}, {"--port", "-1"}, {"--port", "65536"}, {"--port", "1.5"}}) {
    EXPECT_THROW(first_port(bad), std::runtime_error) << ::testing::PrintToString(bad);
  }
}

TEST(ControlWindow, PlacedCentredAcrossAndAThirdDown) {
  // (1280 − 360) / 2 = 460 and (1024 − 150) / 3 = 291.33, which floors to 291.
  EXPECT_EQ(control_x(1280), 460);
  EXPECT_EQ(control_y(1024), 291);
  EXPECT_EQ(control_x(1366), 503);   // floored
  EXPECT_EQ(control_y(152), 0);      // 2 / 3 floored
  EXPECT_EQ(control_x(301), -30);    // narrower than the window: floored toward minus infinity
  EXPECT_EQ(control_y(140), -4);
}

TEST(InstanceProbe, OnlyASettingsObjectWithOutDirIsOurs) {
  const struct {
    int status;
    std::string body;
    bool ours;
  } cases[] = {
      {200, R"({"out_dir": "/x", "default_out_dir": "/x"})", true},
      {200, R"({"out_dir": null})", true},
      {200, R"({"outdir": "/x"})", false},
      {200, R"(["out_dir"])", false},
      {200, "<html>out_dir</html>", false},
      {404, R"({"out_dir": "/x"})", false},
      {500, R"({"out_dir": "/x"})", false},
  };
  for (const auto& c : cases) {
    std::string seen_target;
    // Port 0 lets the system choose. The handler records the request target so the test can check
    // the probe's path.
    auto server = HttpServer::bind(0, [&](const HttpRequest& r) {
      seen_target = r.target;
      HttpReply reply;
      reply.status = c.status;
      reply.body = c.body;
      return reply;
    });
    std::thread loop([&] { server->serve_forever(); });
    EXPECT_EQ(_ours(server->port()), c.ours) << c.status << " " << c.body;
    EXPECT_EQ(seen_target, "/api/settings");
    // Shutting down and joining finishes each case's server before the next case binds its own.
    server->shutdown();
    loop.join();
  }
  // With nothing listening on port 1, the refused connection must give false rather than throw.
  EXPECT_FALSE(_ours(1));  // nothing listens
}

}  // namespace
}  // namespace mirune
