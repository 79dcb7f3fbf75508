// mirune-server's speed targets, measured on the real executable over
// loopback (figures, not pass/fail):
//   1. process start to the first answered GET /api/settings (target < 100 ms)
//   2. resident memory of the idle server (target < 30 MB)
//   3. GET /api/settings from 16 concurrent clients, a new connection per
//      request as the server closes each (target >= 8,000 replies/s)
// Usage: server_bench [requests=40000]
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/child_process.h"
#include "tests/testing/raw_http.h"
#include "tests/testing/testing.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mirune::testing::ChildProcess;

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

bool answers(int port) {
  try {
    return mirune::testing::http_request(port, "GET", "/api/settings").status == 200;
  } catch (const std::exception&) {
    return false;  // not listening yet
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long total = argc > 1 ? std::stol(argv[1]) : 40000;
  mirune::testing::TempDir src, home, work;
  mirune::testing::link_resource_tree(src.path());
  const std::map<std::string, std::optional<std::string>> env = {
      {"HOME", home.path().string()}, {"MIRUNE_SOURCE_ROOT", src.path().string()}, {"DISPLAY", std::nullopt}};

  // 1. Start to first answer, five starts.
  std::vector<double> starts;
  std::unique_ptr<ChildProcess> server;
  int port = 0;
  for (int i = 0; i < 5; ++i) {
    server.reset();
    const auto t0 = Clock::now();
    server = std::make_unique<ChildProcess>(
        std::vector<std::string>{MIRUNE_SERVER_EXECUTABLE, "--port", "0", "--no-browser", "--no-quota-refresh"}, env,
        work.path());
    // The port is the one the server prints; it chose a free one itself.
    port = 0;
    while (port == 0 || !answers(port)) {
      if (port == 0) port = mirune::testing::started_port(server->out()).value_or(0);
      if (Clock::now() - t0 > 10s) {
        std::fprintf(stderr, "the server did not answer: %s\n", server->err().c_str());
        return 1;
      }
      std::this_thread::sleep_for(200us);
    }
    starts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(starts.begin(), starts.end());
  std::printf("start to first /api/settings reply: median %.1f ms, best %.1f ms, worst %.1f ms (target < 100 ms)\n",
              starts[2], starts[0], starts[4]);

  // 2. Idle resident memory.
  std::this_thread::sleep_for(1s);
  std::printf("idle resident memory: %.1f MB (target < 30 MB)\n", rss_kib(server->pid()) / 1024.0);

  // 3. Throughput, 16 clients, one connection per request.
  constexpr int kClients = 16;
  std::atomic<long> next{0}, ok{0}, failed{0};
  const auto t0 = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      while (next++ < total) {
        try {
          (mirune::testing::http_request(port, "GET", "/api/settings").status == 200 ? ok : failed)++;
        } catch (const std::exception&) {
          failed++;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("GET /api/settings, %d clients, new connection each: %.0f replies/s (%ld ok, %ld failed, %.2f s; "
              "target >= 8000)\n",
              kClients, ok / secs, ok.load(), failed.load(), secs);
  std::printf("resident memory after the load: %.1f MB\n", rss_kib(server->pid()) / 1024.0);
  server->signal(SIGINT);
  server->wait(5s);
  return 0;
}
