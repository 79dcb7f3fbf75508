/*
 * Starts the application: launcher_main dispatches the arguments to the inline tool, the self-test
 * or run_app. run_app probes up to ten ports from the first one and opens the page of an instance
 * that already serves rather than starting a second. Otherwise it binds the first usable port. It
 * then serves in the foreground without a window, or on a detached thread under a control window
 * whose event loop holds the main thread. Server, window and port live in a function-local static
 * App, so the window callbacks and quit_all reach them.
 */
#include "launcher/app.h"

#include <httplib.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "gui/control_window.h"
#include "gui/folder_dialog.h"
#include "gui/toolkit.h"
#include "platform/desktop.h"
#include "platform/env.h"
#include "selftest/selftest.h"
#include "service/console.h"
#include "service/limit_wait.h"
#include "service/routes.h"
#include "service/service_state.h"
#include "service/settings.h"

namespace mirune {
namespace {

constexpr int kPortsTried = 10;

// What the running application holds; nothing of it is stored.
struct App {
  std::unique_ptr<HttpServer> server;
  std::unique_ptr<ControlWindow> window;
  int port = 0;
};

App& app() {
  static App a;
  return a;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Without a display the application serves like the console entry.
int serve_without_window(HttpServer& server) {
  say("画面（ウィンドウ）を表示できない環境のため、窓なしで動かします。");
  say("ミルネを起動しました：" + page_url(server.port()) + "（止めるときは Ctrl+C）");
  open_browser_later(server.port());
  serve_until_interrupted(server);
  say("\n終了しました");
  return 0;
}

}  // namespace

Command choose_command(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "--run") return Command::kInlineTool;
  for (const auto& a : args) {
    if (a == "--selftest") return Command::kSelftest;
  }
  return Command::kApp;
}

int launcher_main(const std::vector<std::string>& args) {
  static const char kUsage[] =
      "使い方：mirune [--port 番号] [--selftest]\n"
      "  --port 番号    最初に試すポート（既定 8765。そこから 10 個を順に試す。0 なら空いている番号）\n"
      "  --selftest     インストールを確かめて終わる（SELFTEST: PASS か SELFTEST: FAIL）\n";
  const Command command = choose_command(args);
  if (command == Command::kInlineTool) {
    setup_path();
    // The tool gets the arguments after "--run", and check_arguments is not applied to them.
    return run_inline_tool(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  // When check_arguments yields a code, the program ends with it before any service state is set
  // up.
  if (const auto code = check_arguments(args, {"--selftest"}, {"--port"}, kUsage)) return *code;
  if (command == Command::kSelftest) return selftest::run();
  return run_app(args);
}

bool _ours(int port) {
  try {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(2, 0);
    client.set_write_timeout(2, 0);
    const auto res = client.Get("/api/settings");
    // Any 2xx or 3xx status passes; the body must be a JSON object holding "out_dir", so another
    // program answering on the port is not taken for this one.
    if (!res || res->status < 200 || res->status >= 400) return false;
    const Json body = Json::parse(res->body);
    return body.is_object() && body.contains("out_dir");
  } catch (const std::exception&) {
    return false;
  }
}

int run_app(const std::vector<std::string>& args) {
  App& a = app();
  int first = 0;
  try {
    init_service_state();
    first = first_port(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // Port 0 leaves the choice to the system: one bind, and no instance of ours
  // can be found there to hand the browser to.
  const int tried = first == 0 ? 1 : kPortsTried;
  // A first port of 8765 tries 8765 to 8774; a first port of 0 tries only 0.
  for (int port = first; port < first + tried; ++port) {
    // The probe comes before binding, so a second launch opens the running instance's page and
    // returns 0.
    if (port != 0 && _ours(port)) {
      open_url(page_url(port));
      return 0;
    }
    // A null server means this port could not be bound, and the loop moves on to the next one.
    if ((a.server = make_server(port))) break;
  }
  if (!a.server) {
    say("使えるポートが見つからない");
    return 1;
  }
  a.port = a.server->port();
  try {
    // Called only for its exception: a failure ends the start with code 1 after the port is bound
    // but before anything is served.
    out_root();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  resume_limit_waits();
  if (!display_available()) {
    refresh_quota_in_background();
    return serve_without_window(*a.server);
  }
  // The server runs detached because the main thread must run the window's event loop; quit_all
  // stops it through shutdown.
  std::thread([server = a.server.get()] { server->serve_forever(); }).detach();
  // Seen only where standard output goes somewhere (a terminal, a test's
  // pipe); it names the port that the search or the system settled on.
  say("ミルネを起動しました：" + page_url(a.port) + "（止めるときはこの窓を閉じてください）");
  refresh_quota_in_background();

  a.window = std::make_unique<ControlWindow>([] { open_url(page_url(app().port)); }, quit_all);
  a.window->show();
  // The page opens on its own once, 0.8 s after the window is shown, and again each time the open
  // button is pressed.
  a.window->call_later(0.8, [] { open_url(page_url(app().port)); });
  a.window->run();
  return 0;
}

void quit_all() {
  App& a = app();
  try {
    // A shutdown failure is only reported, so the window is still destroyed and the event loop can
    // end.
    if (a.server) a.server->shutdown();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "サーバーを止められませんでした：%s\n", e.what());
  }
  if (a.window) a.window->destroy();
}

}  // namespace mirune
