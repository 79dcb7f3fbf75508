// GET /api/job/<id> over loopback from 16 clients at once while the job's
// four candidate workers are drawing (target: at least 8,000 replies a
// second). The engine is a stand-in that takes its time and appends to the
// record as the real workers do, so polls meet a record that changes.
//   job_poll_bench [SECONDS]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "engines/engine.h"
#include "platform/env.h"
#include "recipe/catalog.h"
#include "service/job_table.h"
#include "service/jobs_api.h"
#include "service/routes.h"
#include "service/settings.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const fs::path tmp = fs::temp_directory_path() / "mirune-job-poll-bench";
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  mirune::set_src(tmp);
  mirune::load_recipe_data(MIRUNE_BENCH_SOURCE_DIR);
  mirune::init_settings();

  // Each candidate "draws" until the polling is over.
  std::atomic<bool> polling{true};
  mirune::EngineEntry slow;
  slow.id = "codex";
  slow.ja = "stand-in";
  slow.max_refs = 99;
  slow.gen = [&](const std::string&, const std::string& out, const std::vector<std::string>&) -> std::string {
    while (polling) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    throw std::runtime_error("done");
  };
  mirune::set_engines_for_testing({slow});

  auto server = mirune::make_server(0);
  if (!server) {
    std::fprintf(stderr, "no port\n");
    return 1;
  }
  const int port = server->port();
  std::thread accept([&] { server->serve_forever(); });

  mirune::HttpRequest post;
  post.method = "POST";
  post.body = R"({"selection": {"name": "bench"}, "count": 4})";
  const std::string id = mirune::Json::parse(mirune::api_generate(post).body)["id"].get<std::string>();
  const std::string target = "/api/job/" + id;

  std::atomic<long> replies{0}, failures{0};
  std::vector<double> worst(16, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> clients;
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      while (std::chrono::steady_clock::now() < until) {
        const auto start = std::chrono::steady_clock::now();
        auto result = client.Get(target);
        worst[c] = std::max(worst[c], std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (result && result->status == 200) {
          ++replies;
        } else {
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  polling = false;
  server->shutdown();
  accept.join();
  // The job ends before the engine it uses (on this stack) goes away.
  for (bool done = false; !done; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    done = mirune::job_table().done(id);
  }

  std::printf("GET /api/job/<id>, 16 clients, 4 workers drawing: %.0f replies/s over %.1f s "
              "(target 8000), %ld failed, slowest reply %.1f ms\n",
              replies / seconds, seconds, failures.load(), 1000 * *std::max_element(worst.begin(), worst.end()));
  fs::remove_all(tmp);
  return 0;
}
