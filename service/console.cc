/*
 * Runs the console entry: arguments are checked, service state and the output folder are set up
 * and the port is read, each failure ending the program early with its own exit code. When
 * make_server gives no server, the page of that port is reported as already running, opened and
 * left alone. Otherwise waiting limits resume, a quota refresh and a delayed browser start run on
 * detached threads, and the calling thread serves until Ctrl+C.
 */
#include "service/console.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

#include "common/text.h"
#include "engines/codex_quota.h"
#include "platform/desktop.h"
#include "platform/interrupt.h"
#include "service/limit_wait.h"
#include "service/routes.h"
#include "service/service_state.h"
#include "service/settings.h"

namespace mirune {
namespace {

// Exact matches only, so "--no-browser=1" does not count as the flag.
bool has_flag(const std::vector<std::string>& args, const std::string& flag) {
  for (const auto& a : args) {
    if (a == flag) return true;
  }
  return false;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int first_port(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--port") continue;
    // A missing value becomes the empty text, which fails the check below; for "--port +8080" the
    // leading '+' is skipped and 8080 is read.
    const std::string text = i + 1 < args.size() ? trim(args[i + 1]) : "";
    std::size_t pos = (!text.empty() && text[0] == '+') ? 1 : 0;
    long value = 0;
    bool ok = pos < text.size();
    for (; ok && pos < text.size(); ++pos) {
      ok = text[pos] >= '0' && text[pos] <= '9';
      if (ok) value = value * 10 + (text[pos] - '0');
      // Checking after every digit keeps value at most 655359 before the loop stops, so
      // "99999999999" cannot overflow long; "70000" fails at its fifth digit.
      if (value > 65535) ok = false;
    }
    if (!ok) throw std::runtime_error("--port のあとにはポート番号（0〜65535 の整数）を書いてください");
    return static_cast<int>(value);
  }
  return PORT;
}

std::optional<int> check_arguments(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                                   const std::vector<std::string>& valued, const std::string& usage) {
  auto among = [](const std::vector<std::string>& list, const std::string& a) {
    return std::find(list.begin(), list.end(), a) != list.end();
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(usage.c_str(), stdout);
      std::fflush(stdout);
      return 0;
    }
    if (among(valued, a)) {
      // A valued option takes the next argument whatever it is: "--port --no-browser" passes here
      // and then fails in first_port.
      ++i;  // its value, checked by whoever reads it
    } else if (!among(flags, a) && a.rfind("-psn_", 0) != 0) {
      std::fprintf(stderr, "知らない指定です：%s\n%s", a.c_str(), usage.c_str());
      std::fflush(stderr);
      return 2;
    }
  }
  return std::nullopt;
}

void serve_until_interrupted(HttpServer& server) {
  // The handler is installed before serving starts, so Ctrl+C calls shutdown and lets
  // serve_forever return.
  on_interrupt([&server] { server.shutdown(); });
  server.serve_forever();
}

void open_browser_later(int port) {
  // The thread keeps its own copy of the port, so it may outlive this call.
  std::thread([port] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    open_url(page_url(port));
  }).detach();
}

void refresh_quota_in_background() {
  std::thread([] {
    try {
      // Caught here because an exception leaving a detached thread would call std::terminate; a
      // failed refresh only writes a line to stderr.
      codex_quota().refresh();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "使用量を更新できませんでした：%s\n", e.what());
    }
  }).detach();
}

int run_console(const std::vector<std::string>& args) {
  static const char kUsage[] =
      "使い方：mirune-server [--port 番号] [--no-browser] [--no-quota-refresh]\n"
      "  --port 番号           待ち受けるポート（既定 8765。0 なら空いている番号）\n"
      "  --no-browser          ブラウザを開かない\n"
      "  --no-quota-refresh    起動時に Codex の使用量を調べない\n";
  // Help (0) and unknown arguments (2) end the program before any state is set up.
  if (const auto code = check_arguments(args, {"--no-browser", "--no-quota-refresh"}, {"--port"}, kUsage))
    return *code;
  int port = 0;
  try {
    init_service_state();
    // Its result is unused; it is called inside the try so any exception it throws ends the
    // program with code 1.
    out_root();
    port = first_port(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const bool browser = !has_flag(args, "--no-browser");
  // No server is read as another copy already listening on this port; that page is opened and the
  // exit code is 0.
  auto server = make_server(port);
  if (!server) {
    say("すでに起動しています：" + page_url(port) + "（新しい機能を使うには、前に開いた黒い窓を閉じてから起動し直す）");
    if (browser) open_url(page_url(port));
    return 0;
  }
  resume_limit_waits();
  // Uses the server's own port, since port 0 asks for any free one.
  const std::string url = page_url(server->port());
  say("ミルネを起動しました：" + url + "（止めるときは Ctrl+C）");
  if (!has_flag(args, "--no-quota-refresh")) refresh_quota_in_background();
  if (browser) open_browser_later(server->port());
  serve_until_interrupted(*server);
  say("\n終了しました");
  return 0;
}

}  // namespace mirune
