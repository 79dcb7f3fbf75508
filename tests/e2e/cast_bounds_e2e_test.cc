// mirune-server end to end over cast folders copied in from anywhere, which
// may claim any number of members and hold pictures of any size: a cast.json
// naming a thousand or eighty thousand members is listed as damaged and
// refused by drawing again and by この子で, and a cast whose members are
// pictures of 7000 x 7000 is drawn again with its lineup sheets decoded
// within the service's pixel budget. Each case measures the service's peak
// resident memory (VmHWM), which stays under 300 MB. Loopback only; every
// wait is bounded.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "common/json.h"
#include "tests/testing/child_process.h"
#include "tests/testing/raw_http.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mirune::testing::ChildProcess;
using mirune::testing::http_request;
using mirune::testing::RawReply;
using mirune::testing::process_memory_mb;
using mirune::testing::holds_japanese;
using mirune::testing::error_of;
using mirune::testing::slurp;
using mirune::testing::spit;
using mirune::testing::TempDir;

constexpr long kPeakCapMb = 300;

// ---- PNGs made byte by byte ----

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

// An 8-bit RGB PNG of one colour, its rows deflated one at a time so that
// the picture never lies in memory whole.
std::string solid_png(uint32_t width, uint32_t height) {
  std::string row(1 + 3 * static_cast<size_t>(width), '\0');
  for (size_t x = 0; x < width; ++x) row.replace(1 + 3 * x, 3, "\x50\x90\xc0");
  z_stream z{};
  deflateInit(&z, Z_BEST_SPEED);
  std::string idat;
  char buf[1 << 16];
  for (uint32_t y = 0; y < height; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      idat.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  const std::string ihdr = be32(width) + be32(height) + std::string{8, 2, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) +
         png_chunk("IEND", "");
}

uint32_t png_width(const std::string& bytes) {
  if (bytes.size() < 24) return 0;
  return (uint32_t(uint8_t(bytes[16])) << 24) | (uint32_t(uint8_t(bytes[17])) << 16) |
         (uint32_t(uint8_t(bytes[18])) << 8) | uint32_t(uint8_t(bytes[19]));
}

// "01_<name>.png": a member's picture as the cast jobs name it.
std::string member_file(int number, const std::string& name) {
  return (number < 10 ? "0" : "") + std::to_string(number) + "_" + name + ".png";
}

class CastBoundsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    mirune::testing::link_resource_tree(src_.path());
    out_ = root_.path() / "out";
    fs::create_directories(out_);
    spit(src_.path() / "app" / "settings.json", Json{{"out_dir", out_.string()}}.dump());
  }

  void TearDown() override {
    if (!server_) return;
    const long peak = process_memory_mb(server_->pid(), "VmHWM");
    std::cout << "peak resident: " << peak << " MB, resident at the end: " << process_memory_mb(server_->pid(), "VmRSS")
              << " MB" << std::endl;
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kPeakCapMb);
    EXPECT_FALSE(server_->wait(0ms).has_value()) << "the service ended: " << server_->err();
  }

  void start() {
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{MIRUNE_SERVER_EXECUTABLE, "--port", "0", "--no-browser", "--no-quota-refresh"},
        std::map<std::string, std::optional<std::string>>{
            {"HOME", home_.path().string()},
            {"TMPDIR", tmp_.path().string()},
            {"MIRUNE_SOURCE_ROOT", src_.path().string()},
            {"PATH", mirune::testing::stand_ins_dir().string() + ":/usr/bin:/bin"},
            {"DISPLAY", std::nullopt},
            {"MIRUNE_EPHEMERAL", std::nullopt}},
        work_.path());
    ASSERT_TRUE(server_->wait_for_output("（止めるときは Ctrl+C）\n", 60s)) << server_->err();
    std::smatch m;
    const std::string out = server_->out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)"))) << out;
    port_ = std::stoi(m[1]);
  }

  RawReply post(const std::string& target, const Json& body) {
    return http_request(port_, "POST", target, body.dump(), "Content-Type: application/json\r\n");
  }

  // The history's entry of `folder`, or null.
  Json entry(const std::string& folder) {
    const Json page = outside_object(http_request(port_, "GET", "/api/history?limit=40").body);
    for (const Json& e : page.is_object() ? page["entries"] : Json::array()) {
      if (e["folder"] == folder) return e;
    }
    return Json();
  }

  // The job's record once it says done, or the last one seen after `limit`.
  Json wait_done(const std::string& id, std::chrono::seconds limit) {
    Json record;
    for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
      record = outside_object(http_request(port_, "GET", "/api/job/" + id).body);
      if (record.is_object() && record["done"] == true) break;
    }
    return record;
  }

  TempDir src_, home_, work_, tmp_, root_;
  fs::path out_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = -1;
};

// A cast folder claiming `members` members, with a picture for each but the
// last (at most `pictures` of them) and the last one failed.
struct Crowd {
  int members;
  int pictures;
};

class CrowdedCast : public CastBoundsE2E, public ::testing::WithParamInterface<Crowd> {};

TEST_P(CrowdedCast, IsListedAsDamagedAndNeitherDrawnAgainNorDerivedFrom) {
  const Crowd crowd = GetParam();
  const std::string folder = "260101-000000_crowd";
  const fs::path dir = out_ / folder;
  const std::string png = solid_png(1, 1);
  Json members = Json::array();
  for (int n = 1; n <= crowd.members; ++n) {
    members.push_back({{"name", "m"}});
    if (n < crowd.members && n <= crowd.pictures) spit(dir / member_file(n, "m" + std::to_string(n)), png);
  }
  spit(dir / "cast.json", Json{{"style", "C"}, {"engine", "codex"}, {"members", members}}.dump());
  ASSERT_LT(fs::file_size(dir / "cast.json"), 1u << 20) << "within the size a recipe may have";
  spit(dir / "slots.json", Json{{"count", crowd.members}, {"failed", {crowd.members}}}.dump());
  start();

  const Json listed = entry(folder);
  ASSERT_TRUE(listed.is_object());
  EXPECT_EQ(listed["kind"], "damaged");
  const std::string problem = listed.value("problem", "");
  EXPECT_NE(problem.find(std::to_string(crowd.members) + " 人"), std::string::npos) << problem;
  EXPECT_TRUE(holds_japanese(problem)) << problem;

  // Asked again and again, as a user would: each is refused, and no job is made.
  for (int i = 0; i < 10; ++i) {
    const RawReply redo = post("/api/redo", {{"folder", folder}, {"picture", crowd.members}});
    EXPECT_EQ(redo.status, 409) << redo.body.substr(0, 300);
    EXPECT_NE(error_of(redo).find("描き直せません"), std::string::npos) << error_of(redo);
  }
  const RawReply derive =
      post("/api/derive", {{"from", "/files/" + folder + "/" + member_file(1, "m1")}, {"task", "turnaround"}});
  EXPECT_EQ(derive.status, 400) << derive.body.substr(0, 300);
  EXPECT_NE(error_of(derive).find(std::to_string(crowd.members) + " 人"), std::string::npos) << error_of(derive);
  EXPECT_TRUE(holds_japanese(error_of(derive))) << error_of(derive);
  EXPECT_EQ(outside_object(http_request(port_, "GET", "/api/jobs").body), Json({{"jobs", Json::array()}}));
}

INSTANTIATE_TEST_SUITE_P(CastBoundsE2E, CrowdedCast, ::testing::Values(Crowd{1000, 1000}, Crowd{80000, 10}),
                         [](const auto& info) { return "Of" + std::to_string(info.param.members); });

// Seven members, the first six of them 7000 x 7000 pictures and the last
// failed: drawn again, with the lineup sheets made of all seven, while at
// most one of the large pictures is decoded at a time.
TEST_F(CastBoundsE2E, HugeMemberPicturesAreDrawnAgainWithinThePixelBudget) {
  const std::string folder = "260101-000000_huge";
  const fs::path dir = out_ / folder;
  const std::string huge = solid_png(7000, 7000);
  const std::vector<std::string> names = {"A", "B", "C", "D", "E", "F", "G"};
  Json members = Json::array();
  for (size_t i = 0; i < names.size(); ++i) {
    members.push_back({{"name", names[i]}, {"gender", "female"}});
    if (i < 6) spit(dir / member_file(static_cast<int>(i) + 1, names[i]), huge);
  }
  spit(dir / "cast.json", Json{{"style", "C"}, {"engine", "codex"}, {"members", members}}.dump());
  spit(dir / "slots.json", Json{{"count", 7}, {"failed", {7}}}.dump());
  start();

  const RawReply redo = post("/api/redo", {{"folder", folder}, {"picture", 7}});
  ASSERT_EQ(redo.status, 200) << redo.body;
  const Json record = wait_done(outside_object(redo.body)["id"].get<std::string>(), 600s);
  ASSERT_EQ(record["done"], true) << record.dump();
  EXPECT_EQ(record["errors"], Json::array()) << record.dump();
  EXPECT_EQ(record["lineup"].size(), 2u) << record.dump();
  EXPECT_EQ(png_width(slurp(dir / "並び_カラー.png")), 400u * 7);
  EXPECT_EQ(png_width(slurp(dir / "並び_白黒.png")), 400u * 7);
}

}  // namespace
}  // namespace mirune
