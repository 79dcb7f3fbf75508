// mirune end to end: the instance probe, the port search, the window-less
// fallback and the control window itself (under Xvfb), with a temporary HOME,
// a scratch resource tree and a stand-in browser opener.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/testing/child_process.h"
#include "tests/testing/raw_http.h"
#include "tests/testing/testing.h"

// Xlib last: its macros (None, Bool, Status) clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace mirune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mirune::testing::ChildProcess;
using mirune::testing::ForeignListener;
using mirune::testing::http_request;
using mirune::testing::started_port;
using mirune::testing::TempDir;

// A bound on a hang, not a pace: the slowest loaded machine answers well
// within it.
constexpr auto kPatience = 60s;

class LauncherE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    mirune::testing::link_resource_tree(src_.path());
    // Writes an xdg-open shell script into bin_ that appends its first argument as one line to
    // opened(). Each page open therefore adds exactly one newline-terminated line, which is what
    // wait_opened counts and what the tests compare line for line.
    std::ofstream(bin_.path() / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened().string() << "'\n";
    // owner_all sets read, write and execute for the owner only, which is enough for the child
    // process to run the script found on its PATH.
    fs::permissions(bin_.path() / "xdg-open", fs::perms::owner_all);
  }

  // Puts the launcher binary in front of `args`. PATH starts with bin_, so the xdg-open script
  // there is found before any system one. HOME, the resource root and the working directory are
  // the fixture's scratch directories. `display` is nullopt for the window-less runs and the real
  // display name for the windowed one.
  std::unique_ptr<ChildProcess> start(std::vector<std::string> args, std::optional<std::string> display) {
    args.insert(args.begin(), MIRUNE_EXECUTABLE);
    return std::make_unique<ChildProcess>(
        args,
        std::map<std::string, std::optional<std::string>>{{"HOME", home_.path().string()},
                                                           {"MIRUNE_SOURCE_ROOT", src_.path().string()},
                                                           {"PATH", bin_.path().string() + ":/usr/bin:/bin"},
                                                           {"DISPLAY", display}},
        work_.path());
  }

  fs::path opened() const { return work_.path() / "opened.txt"; }

  // Polls every 20 ms until the file holds at least `lines` newlines. After kPatience it returns
  // whatever is there, so the caller's EXPECT_EQ prints the actual content instead of hanging.
  std::string wait_opened(size_t lines) {
    for (const auto end = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
      const std::string text = testing::slurp(opened());
      // std::count returns a signed count, so `lines` is cast to long to keep both sides of the
      // comparison signed.
      if (std::count(text.begin(), text.end(), '\n') >= static_cast<long>(lines)) return text;
    }
    return testing::slurp(opened());
  }

  static std::string url(int port) { return "http://127.0.0.1:" + std::to_string(port); }

  TempDir src_, home_, work_, bin_;
};

TEST_F(LauncherE2E, RunningInstanceGetsTheBrowserAndNothingElse) {
  // The server is started directly rather than through start(). With --no-browser it opens nothing
  // itself, so any line in opened() comes from the launcher under test.
  auto server = std::make_unique<ChildProcess>(
      std::vector<std::string>{MIRUNE_SERVER_EXECUTABLE, "--port", "0", "--no-browser", "--no-quota-refresh"},
      std::map<std::string, std::optional<std::string>>{{"HOME", home_.path().string()},
                                                         {"MIRUNE_SOURCE_ROOT", src_.path().string()}},
      work_.path());
  // The ready line contains "Ctrl+C", so seeing it means the port has been chosen and printed.
  ASSERT_TRUE(server->wait_for_output("Ctrl+C", kPatience)) << server->err();
  // -1 stands for "no port in the output", which makes ASSERT_GT fail and show that output.
  const int port = started_port(server->out()).value_or(-1);
  ASSERT_GT(port, 0) << server->out();

  auto app = start({"--port", std::to_string(port)}, std::nullopt);
  EXPECT_EQ(app->wait(kPatience), 0);
  EXPECT_EQ(app->out(), "");
  // Exactly one line: the launcher asked for the running instance's page once and then exited 0
  // without printing anything.
  EXPECT_EQ(wait_opened(1), url(port) + "\n");
}

// Another program on the first port: the search goes on to a later one of
// the ten (not necessarily the next: the machine's other programs may hold it).
TEST_F(LauncherE2E, ForeignFirstPortIsSkippedAndWithoutDisplayItServesUntilCtrlC) {
  // Port 0 lets the system pick a free port, which a non-mirune listener then holds for the whole
  // test.
  const auto foreign = ForeignListener::hold(0);
  ASSERT_TRUE(foreign);
  const int first = foreign->port();
  auto app = start({"--port", std::to_string(first)}, std::nullopt);
  ASSERT_TRUE(app->wait_for_output("Ctrl+C", kPatience)) << app->err();
  const int port = started_port(app->out()).value_or(-1);
  // Together with the next check, this accepts any port from first+1 to first+9, i.e. a later port
  // within the ten-port search that starts at `first`.
  EXPECT_GT(port, first) << app->out();
  EXPECT_LT(port, first + 10) << app->out();
  EXPECT_NE(app->out().find("ミルネを起動しました：" + url(port) + "（止めるときは Ctrl+C）\n"), std::string::npos);
  EXPECT_EQ(http_request(port, "GET", "/api/settings").status, 200);
  EXPECT_EQ(wait_opened(1), url(port) + "\n");
  // SIGINT is the Ctrl+C the message mentions. A clean stop exits 0 and prints the closing line.
  app->signal(SIGINT);
  EXPECT_EQ(app->wait(kPatience), 0);
  EXPECT_NE(app->out().find("\n終了しました\n"), std::string::npos);
}

TEST_F(LauncherE2E, TenBusyForeignPortsMeanNoStart) {
  // Ten consecutive held ports cover the launcher's whole search range starting at the first one.
  const auto foreign = mirune::testing::hold_consecutive_ports(10);
  auto app = start({"--port", std::to_string(foreign.front()->port())}, std::nullopt);
  EXPECT_EQ(app->wait(kPatience), 1);
  EXPECT_EQ(app->out(), "使えるポートが見つからない\n");
  // No opened.txt at all shows the opener script was never run.
  EXPECT_FALSE(fs::exists(opened()));
}

TEST_F(LauncherE2E, BadPortArgumentStopsBeforeAnyPortIsTried) {
  auto app = start({"--port", "abc"}, std::nullopt);
  EXPECT_EQ(app->wait(kPatience), 1);
  EXPECT_NE(app->err(), "");
  // A bad port argument exits 1 with a message on stderr before this folder is created under the
  // resource tree.
  EXPECT_FALSE(fs::exists(src_.path() / "作ったキャラ"));
}

// The top-level window whose UTF-8 title is `title`, or 0.
Window find_window(Display* d, const std::string& title) {
  Window root_return, parent, *children = nullptr;
  unsigned count = 0;
  // Only direct children of the root window are searched, not their descendants.
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) return 0;
  const Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    // Asks for up to 1024 32-bit units of _NET_WM_NAME. With an 8-bit property, `items` is the
    // byte count, so the string built from it is the exact title and is compared whole.
    if (XGetWindowProperty(d, children[i], net_wm_name, 0, 1024, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
      if (std::string(reinterpret_cast<char*>(data), items) == title) found = children[i];
      XFree(data);
    }
  }
  // The child list is freed whether or not a match was found. `data` is freed inside the loop for
  // each window that had the property.
  if (children) XFree(children);
  return found;
}

TEST_F(LauncherE2E, ControlWindowShowsOpensThePageAgainAndItsCloseButtonQuits) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    // Setting MIRUNE_REQUIRE_ALL turns the missing display into a failure, so a run that must
    // cover every test cannot pass by skipping this one.
    if (std::getenv("MIRUNE_REQUIRE_ALL")) FAIL() << "no X display (the suite runs under xvfb-run)";
    GTEST_SKIP() << "no X display (the suite runs under xvfb-run)";
  }
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);

  // Port 0: the system chooses, and the windowed start names the port too.
  auto app = start({"--port", "0"}, std::string(display));
  // The windowed start ends its line with this close-the-window hint instead of the Ctrl+C one.
  ASSERT_TRUE(app->wait_for_output("（止めるときはこの窓を閉じてください）\n", kPatience)) << app->err();
  const int port = started_port(app->out()).value_or(-1);
  ASSERT_GT(port, 0) << app->out();
  Window w = 0;
  for (const auto end = std::chrono::steady_clock::now() + kPatience; !w && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
    w = find_window(d, "ミルネ");
  }
  ASSERT_NE(w, 0u) << app->err();
  EXPECT_EQ(http_request(port, "GET", "/api/settings").status, 200);
  EXPECT_EQ(wait_opened(1), url(port) + "\n");  // the 800 ms timer

  XWindowAttributes a;
  // The loop breaks once the window is viewable. If that never happens, `a` keeps the last reading
  // and the size checks report it.
  for (const auto end = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms)) {  // until mapped at its place
    XGetWindowAttributes(d, w, &a);
    if (a.map_state == IsViewable) break;
  }
  // The window is expected centered horizontally and one third down. For example, on a 1280x1024
  // screen that gives x = (1280-360)/2 = 460 and y = (1024-150)/3 = 291 after integer division.
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  EXPECT_EQ(a.width, 360);
  EXPECT_EQ(a.height, 150);
  EXPECT_EQ(a.x, (sw - 360) / 2);
  EXPECT_EQ(a.y, (sh - 150) / 3);

  // A click on "ブラウザで開く" (about x 86-208, y 79-106 inside the window) opens the page again.
  for (int type : {ButtonPress, ButtonRelease}) {
    XEvent click{};
    click.xbutton.type = type;
    click.xbutton.window = w;
    click.xbutton.root = DefaultRootWindow(d);
    click.xbutton.x = 140;
    click.xbutton.y = 92;
    click.xbutton.x_root = a.x + 140;
    click.xbutton.y_root = a.y + 92;
    click.xbutton.button = Button1;
    click.xbutton.same_screen = True;
    if (type == ButtonRelease) click.xbutton.state = Button1Mask;
    XSendEvent(d, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &click);
    XFlush(d);
    std::this_thread::sleep_for(50ms);
  }
  // Two lines: the first from the timer open, the second from the click.
  EXPECT_EQ(wait_opened(2), url(port) + "\n" + url(port) + "\n");

  // The window manager's close request, as the title bar's button sends it.
  XEvent close{};
  // A WM_PROTOCOLS client message whose first datum is the WM_DELETE_WINDOW atom, in the 32-bit
  // format that protocol uses.
  close.xclient.type = ClientMessage;
  close.xclient.window = w;
  close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  // With NoEventMask, XSendEvent delivers the event to the client that created `w`, i.e. the
  // launcher.
  XSendEvent(d, w, False, NoEventMask, &close);
  XFlush(d);

  // The close request alone must end the launcher with status 0.
  EXPECT_EQ(app->wait(kPatience), 0) << app->err();
  XCloseDisplay(d);
}

}  // namespace
}  // namespace mirune
