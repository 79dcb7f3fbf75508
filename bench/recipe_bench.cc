// The recipe core's speed: a cast of seven planned and every member's prompt
// built (target: under 1 ms together), and the men's part list fetched over
// loopback from a running server, end to end (target: under 2 ms at the
// median). Reads the shipped data files of the source tree.
//   recipe_bench [--benchmark_repetitions=N ...]
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <thread>

#include "platform/env.h"
#include "recipe/cast_plan.h"
#include "recipe/catalog.h"
#include "recipe/parts.h"
#include "recipe/prompt.h"
#include "service/routes.h"

namespace {

void load_data() {
  static const bool loaded = [] {
    mirune::load_recipe_data(MIRUNE_BENCH_SOURCE_DIR);
    return true;
  }();
  (void)loaded;
}

void BM_PlanSevenAndBuildAll(benchmark::State& state) {
  load_data();
  long long seed = 0;
  for (auto _ : state) {
    const std::vector<mirune::Json> members = mirune::plan_cast(mirune::Json::object(), 7, ++seed);
    for (const mirune::Json& member : members) benchmark::DoNotOptimize(mirune::build(member));
  }
}
BENCHMARK(BM_PlanSevenAndBuildAll)->Unit(benchmark::kMicrosecond);

void BM_PartsMaleList(benchmark::State& state) {
  load_data();
  for (auto _ : state) benchmark::DoNotOptimize(mirune::parts("male"));
}
BENCHMARK(BM_PartsMaleList)->Unit(benchmark::kMicrosecond);

void BM_GetPartsMaleOverLoopback(benchmark::State& state) {
  load_data();
  std::unique_ptr<mirune::HttpServer> server = mirune::make_server(0);
  if (!server) {
    state.SkipWithError("no loopback port");
    return;
  }
  std::thread loop([&] { server->serve_forever(); });
  httplib::Client client("127.0.0.1", server->port());
  for (auto _ : state) {
    auto reply = client.Get("/api/parts?gender=male");
    if (!reply || reply->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(reply->body.size());
  }
  server->shutdown();
  loop.join();
}
BENCHMARK(BM_GetPartsMaleOverLoopback)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
