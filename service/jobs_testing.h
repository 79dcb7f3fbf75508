// Test support for the job tests: a temporary resource root (so results land
// in a temporary folder), the real recipe data, and a fake engine registry
// whose draws the test can steer (fail, write garbage, wait) and inspect.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engines/engine.h"
#include "imaging/png.h"
#include "platform/env.h"
#include "recipe/catalog.h"
#include "results/records.h"
#include "service/job_table.h"
#include "service/jobs.h"
#include "service/jobs_api.h"
#include "service/settings.h"
#include "tests/testing/testing.h"

namespace mirune::testing {

// One call of the fake engine.
struct FakeDraw {
  std::string engine;
  std::string prompt;
  std::string out;
  std::vector<std::string> refs;
};

class JobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture() = this;
    set_env("HOME", path_utf8(home_.path()));
    set_env("USERPROFILE", path_utf8(home_.path()));
    set_src(src_.path());
    load_recipe_data(source_dir());
    init_settings();
    set_engines_for_testing({entry("codex", "Codex", 99), entry("gemini", "Gemini（Antigravity）", 3)});
  }

  void TearDown() override {
    fixture() = nullptr;
    set_src(source_dir());
  }

  // The file names (not paths) whose draw fails with "描けません", and the
  // ones whose draw "succeeds" with a file that is no image.
  std::set<std::string> failing;
  std::set<std::string> garbage;
  // Called at the start of every draw (to look at the record, or to wait).
  std::function<void(const std::string& file_name)> before_draw;

  // The record of the only running job, as the page sees it mid-draw.
  static Json running_record() {
    Json seen;
    for (Json& record : job_table().snapshot_all()) {
      if (!record["done"].get<bool>()) seen = std::move(record);
    }
    return seen;
  }

  std::vector<FakeDraw> draws() {
    std::lock_guard<std::mutex> lock(mu_);
    return draws_;
  }

  FakeDraw draw_of(const std::string& file_name) {
    for (const FakeDraw& d : draws()) {
      if (path_utf8(utf8_path(d.out).filename()) == file_name) return d;
    }
    ADD_FAILURE() << "no draw of " << file_name;
    return {};
  }

  // The record as the job endpoint serves it.
  static Json poll(const std::string& id) {
    HttpRequest request;
    request.method = "GET";
    request.target = "/api/job/" + id;
    const HttpReply reply = api_job(request);
    return reply.status == 200 ? Json::parse(reply.body) : Json();
  }

  static Json wait_done(const std::string& id) {
    for (int i = 0; i < 3000; ++i) {
      Json record = poll(id);
      if (record.value("done", false)) return record;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "job " << id << " never ended";
    return poll(id);
  }

  static HttpReply post(HttpReply (*endpoint)(const HttpRequest&), const Json& body) {
    HttpRequest request;
    request.method = "POST";
    request.body = body.dump();
    return endpoint(request);
  }

  static std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
  }

  std::filesystem::path out_dir() const { return out_root(); }

 private:
  static JobFixture*& fixture() {
    static JobFixture* current = nullptr;
    return current;
  }

  static EngineEntry entry(const std::string& id, const std::string& ja, int max_refs) {
    EngineEntry e;
    e.id = id;
    e.ja = ja;
    e.max_refs = max_refs;
    e.bin = "/fake/" + id;
    e.gen = [id](const std::string& prompt, const std::string& out, const std::vector<std::string>& refs) {
      return fixture()->draw(id, prompt, out, refs);
    };
    return e;
  }

  std::string draw(const std::string& engine, const std::string& prompt, const std::string& out,
                   const std::vector<std::string>& refs) {
    const std::string name = path_utf8(utf8_path(out).filename());
    {
      std::lock_guard<std::mutex> lock(mu_);
      draws_.push_back({engine, prompt, out, refs});
    }
    if (before_draw) before_draw(name);
    if (failing.count(name)) throw EngineError("service_busy", "描けません");
    if (garbage.count(name)) {
      write_binary_file(utf8_path(out), "no picture");
      return out;
    }
    Picture picture;
    picture.width = 30;
    picture.height = 40;
    picture.pixels.assign(30 * 40 * 3, static_cast<unsigned char>(name.size() * 7));
    write_binary_file(utf8_path(out), encode_png(picture));
    return out;
  }

  TempDir home_;
  TempDir src_;
  std::mutex mu_;
  std::vector<FakeDraw> draws_;
};

}  // namespace mirune::testing
