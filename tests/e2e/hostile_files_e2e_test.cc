// mirune-server end to end over a hostile output folder: result folders come
// copied, synced and unzipped from anywhere, so their record files may be
// FIFOs, links to devices or hundreds of megabytes; their pictures may
// declare gigapixels; an uploaded PNG may carry a recipe that inflates past
// any recipe; links may be planted where the service writes; a reader may
// take a big file at a trickle; the disk may be full; names may not be UTF-8.
// Through all of it every request is answered, GET /api/settings (asked
// every 100 ms throughout) within a second, the service's peak resident
// memory stays under 500 MB, it stays up, and nothing outside the test's
// own temporary folders is written. Loopback only; every wait is bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <thread>
#include <tuple>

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

constexpr long kMemoryCapMb = 500;

long long ms_since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

std::string percent_encoded(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// ---- Pictures made byte by byte ----

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string le16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le24(uint32_t v) { return le16(v) + static_cast<char>(v >> 16); }
std::string le32(uint32_t v) { return le16(v) + le16(v >> 16); }

std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

// `chunks` between the signature with IHDR (8-bit, `colour` type) and IEND.
std::string png_of(uint32_t width, uint32_t height, char colour, const std::string& chunks) {
  const std::string ihdr = be32(width) + be32(height) + std::string{8, colour, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + chunks + png_chunk("IEND", "");
}

// A zlib stream of `repeat` times `piece`, then `tail`, made piece by piece
// so that a stream of hundreds of megabytes never lies in memory whole.
std::string zlib_stream(const std::string& piece, size_t repeat, const std::string& tail) {
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  std::string out;
  char buf[1 << 16];
  auto feed = [&](const std::string& in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  };
  for (size_t i = 0; i < repeat; ++i) feed(piece, Z_NO_FLUSH);
  feed(tail, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// A 1 x 1 grey picture: a sound small PNG.
std::string small_png() { return png_of(1, 1, 0, png_chunk("IDAT", zlib_stream("", 0, std::string{0, 127}))); }

// Each declares a picture of gigabytes in a file of a few bytes.
std::string png_bomb() {
  return png_of(23170, 23170, 6, png_chunk("IDAT", zlib_stream("", 0, std::string(64, '\0'))));
}

std::string gif_bomb() {
  const std::string screen = le16(23000) + le16(23000) + std::string{0, 0, 0};
  const std::string image = "\x2c" + le16(0) + le16(0) + le16(23000) + le16(23000) + std::string(1, '\0');
  return "GIF89a" + screen + image + std::string{2, 2, 0x4c, 0x01, 0} + ";";
}

std::string jpeg_bomb() {
  std::string frame = {8};
  frame += std::string{0x3e, static_cast<char>(0x80), 0x3e, static_cast<char>(0x80), 3};  // 16000 x 16000
  for (char id = 1; id <= 3; ++id) frame += std::string{id, 0x11, 0};
  const std::string table = std::string{0} + std::string(64, 1);
  return std::string("\xff\xd8", 2) + "\xff\xdb" + std::string{0, 67} + table + "\xff\xc0" + std::string{0, 17} +
         frame + std::string("\xff\xd9", 2);
}

std::string webp_bomb() {
  const uint32_t side = 16383 - 1;
  const std::string vp8x = "VP8X" + le32(10) + le32(0) + le24(side) + le24(side);
  const std::string vp8l = "VP8L" + le32(9) + "\x2f" + le32(side | side << 14) + std::string(4, '\0') + '\0';
  const std::string body = "WEBP" + vp8x + vp8l;
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// A PNG whose compressed iTXt "mirune-recipe" inflates to `mb` megabytes of
// blanks before a small JSON object.
std::string recipe_bomb_png(size_t mb) {
  const std::string text = zlib_stream(std::string(1 << 20, ' '), mb, R"({"selection": {"name": "bomb"}})");
  const std::string itxt = std::string("mirune-recipe") + '\0' + '\1' + '\0' + '\0' + '\0' + text;
  return png_of(1, 1, 0, png_chunk("iTXt", itxt) + png_chunk("IDAT", zlib_stream("", 0, std::string{0, 0})));
}

// ---- The real files the scratch tree links to, and files outside ----

// Each file's bytes and time of change, and each folder's time of change (a
// file made or removed in it moves it), so that any write shows.
std::map<std::string, std::string> fingerprint(const std::vector<fs::path>& paths) {
  std::map<std::string, std::string> out;
  for (const fs::path& p : paths) {
    std::error_code ec;
    const auto when = fs::last_write_time(p, ec).time_since_epoch().count();
    out[p.string()] = std::to_string(when) + (fs::is_regular_file(p, ec) ? ":" + slurp(p) : "");
  }
  return out;
}

// The absolute path of `name` on the system's own folders.
std::string system_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    if (::access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return std::string(dir) + "/" + name;
  }
  return "";
}

class HostileFilesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    mirune::testing::link_resource_tree(src_.path());
    out_ = root_.path() / "出力";
    fs::create_directories(out_);
    spit(outside_.path() / "target.json", R"({"favourites": ["outside"]})");
    spit(outside_.path() / "secret.txt", "outside the temporary tree");
    for (const char* name : {"app/static", "app/refs", "app/styles.yaml", "fonts", "character_catalog.yaml"}) {
      watched_.push_back(mirune::testing::source_dir() / name);
    }
    for (const char* name : {"", "target.json", "secret.txt"}) watched_.push_back(outside_.path() / name);
    before_ = fingerprint(watched_);
  }

  // Asks GET /api/settings every 100 ms until the test ends.
  void watch() {
    watcher_ = std::thread([this] {
      while (!stop_watching_) {
        const auto t0 = Clock::now();
        try {
          if (http_request(port_, "GET", "/api/settings").status != 200) ++watch_failures_;
        } catch (const std::exception&) {  // no connection: the service is gone
          ++watch_failures_;
        }
        slowest_ms_ = std::max<long long>(slowest_ms_, ms_since(t0));
        std::this_thread::sleep_for(100ms);
      }
    });
  }

  void TearDown() override {
    stop_watching_ = true;
    if (watcher_.joinable()) watcher_.join();
    if (server_) {
      std::cout << "slowest /api/settings: " << slowest_ms_ << " ms" << std::endl;
      EXPECT_LT(slowest_ms_.load(), 1000) << "GET /api/settings was held up";
      EXPECT_EQ(watch_failures_.load(), 0) << "GET /api/settings failed";
      peak_mb();
      const long peak = peak_seen_;
      std::cout << "peak resident: " << peak << " MB" << std::endl;
      EXPECT_LT(peak, kMemoryCapMb);
      EXPECT_FALSE(server_->wait(0ms).has_value()) << "the service ended: " << server_->err();
    }
    EXPECT_EQ(fingerprint(watched_), before_) << "a file outside the temporary tree changed";
  }

  // mirune-server on a free port, the output folder out_ (set in the
  // settings file), the watcher asking it. `wrapper` comes before the
  // server's own command line (a mount namespace of its own).
  void start(std::map<std::string, std::optional<std::string>> env = {},
             const std::vector<std::string>& wrapper = {}) {
    if (wrapper.empty()) spit(src_.path() / "app" / "settings.json", Json{{"out_dir", out_.string()}}.dump());
    std::map<std::string, std::optional<std::string>> all = {
        {"HOME", home_.path().string()},
        {"TMPDIR", tmp_.path().string()},
        {"MIRUNE_SOURCE_ROOT", src_.path().string()},
        {"PATH", mirune::testing::stand_ins_dir().string() + ":/usr/bin:/bin:/usr/sbin:/sbin"},
        {"DISPLAY", std::nullopt},
        {"MIRUNE_EPHEMERAL", std::nullopt}};
    for (auto& [k, v] : env) all[k] = v;
    std::vector<std::string> argv = wrapper;
    for (const char* arg : {MIRUNE_SERVER_EXECUTABLE, "--port", "0", "--no-browser", "--no-quota-refresh"}) {
      argv.push_back(arg);
    }
    server_ = std::make_unique<ChildProcess>(argv, all, work_.path());
    ASSERT_TRUE(server_->wait_for_output("（止めるときは Ctrl+C）\n", 60s)) << server_->err();
    std::smatch m;
    const std::string out = server_->out();
    port_ = std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)")) ? std::stoi(m[1]) : -1;
    ASSERT_GT(port_, 0) << out;
    watch();
  }

  RawReply get(const std::string& target) { return http_request(port_, "GET", target); }
  RawReply post(const std::string& target, const std::string& body) {
    return http_request(port_, "POST", target, body);
  }

  Json history(const std::string& query = "") {
    const RawReply reply = get("/api/history" + query);
    EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 300);
    return outside_object(reply.body);
  }

  // The history's entry of `folder`, or null.
  static Json entry_of(const Json& page, const std::string& folder) {
    if (!page.is_object()) return Json();
    for (const Json& entry : page["entries"]) {
      if (entry["folder"] == folder) return entry;
    }
    return Json();
  }

  // A result folder below `root`: recipe.json for `name`, and `pictures`.
  static fs::path result_folder(const fs::path& root, const std::string& folder, const std::string& name,
                                const std::vector<std::string>& pictures = {"候補1.png"}) {
    const fs::path dir = root / folder;
    const Json recipe = {{"selection", {{"name", name}, {"gender", "female"}}},
                         {"engine", "codex"},
                         {"created", "2026-01-01T00:00:00"}};
    spit(dir / "recipe.json", recipe.dump(2));
    for (const std::string& picture : pictures) spit(dir / picture, small_png());
    return dir;
  }

  // The job's record once it says done, or the last one seen after `limit`.
  Json wait_done(const std::string& id, std::chrono::seconds limit) {
    Json record;
    for (const auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
      record = outside_object(get("/api/job/" + id).body);
      if (record.is_object() && record["done"] == true) break;
    }
    return record;
  }

  std::string generate(const std::string& name, int count) {
    const Json body = {{"selection", {{"name", name}}}, {"count", count}};
    const RawReply reply = post("/api/generate", body.dump());
    EXPECT_EQ(reply.status, 200) << reply.body;
    const Json id = outside_object(reply.body);
    return id.is_object() && id.contains("id") ? id["id"].get<std::string>() : "";
  }

  // `count` copies of `request` sent at once; each reply with its time.
  std::vector<std::pair<RawReply, long long>> at_once(int count, const std::function<RawReply()>& request) {
    std::vector<std::future<std::pair<RawReply, long long>>> running;
    for (int i = 0; i < count; ++i) {
      running.push_back(std::async(std::launch::async, [&] {
        const auto t0 = Clock::now();
        RawReply reply = request();
        return std::make_pair(std::move(reply), ms_since(t0));
      }));
    }
    std::vector<std::pair<RawReply, long long>> replies;
    for (auto& r : running) replies.push_back(r.get());
    return replies;
  }

  // The service's peak resident memory since the start or restart_peak().
  long peak_mb() {
    const long peak = process_memory_mb(server_->pid(), "VmHWM");
    peak_seen_ = std::max(peak_seen_, peak);
    return peak;
  }

  // Starts the peak anew (Linux: 5 to clear_refs), so that one step's own
  // peak can be told; the test's figure is the highest of all steps.
  void restart_peak() {
    peak_mb();
    std::ofstream(("/proc/" + std::to_string(server_->pid()) + "/clear_refs").c_str()) << "5";
  }

  TempDir src_, home_, work_, tmp_, root_, outside_;
  fs::path out_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = -1;
  std::thread watcher_;
  std::atomic<bool> stop_watching_{false};
  std::atomic<long long> slowest_ms_{0};
  std::atomic<int> watch_failures_{0};
  long peak_seen_ = -1;
  std::vector<fs::path> watched_;
  std::map<std::string, std::string> before_;
};

// A record file that is no regular file: a FIFO (which a plain read would
// wait on for ever) or a link to an endless device. The entry is listed with
// a problem that names the file, and nothing waits.
TEST_F(HostileFilesE2E, RecordFilesThatAreNoRegularFilesAreReportedAndNeverWaitedOn) {
  struct Case {
    const char* folder;
    const char* file;
    const char* what;  // "fifo", or the device a link points to
    const char* kind;  // as listed
  };
  const Case cases[] = {
      {"260101-000001_fifo-marks", "favourites.json", "fifo", "female"},
      {"260101-000002_fifo-slots", "slots.json", "fifo", "female"},
      {"260101-000003_fifo-recipe", "recipe.json", "fifo", "damaged"},
      {"260101-000004_zero-slots", "slots.json", "/dev/zero", "female"},
      {"260101-000005_zero-marks", "favourites.json", "/dev/urandom", "female"},
      {"260101-000006_zero-recipe", "recipe.json", "/dev/zero", "damaged"},
  };
  for (const Case& c : cases) {
    const fs::path dir = result_folder(out_, c.folder, std::string("名前") + c.folder);
    fs::remove(dir / c.file);
    if (std::string(c.what) == "fifo") {
      ASSERT_EQ(::mkfifo((dir / c.file).c_str(), 0644), 0);
    } else {
      fs::create_symlink(c.what, dir / c.file);
    }
  }
  start();

  const auto replies = at_once(40, [&] { return get("/api/history"); });
  for (const auto& [reply, ms] : replies) {
    EXPECT_EQ(reply.status, 200);
    EXPECT_LT(ms, 5000);
  }
  const auto check_entries = [&](const Json& page) {
    for (const Case& c : cases) {
      const Json entry = entry_of(page, c.folder);
      ASSERT_TRUE(entry.is_object()) << c.folder << " is not listed";
      EXPECT_EQ(entry["kind"], c.kind) << c.folder;
      const std::string problem = entry.value("problem", "");
      EXPECT_TRUE(holds_japanese(problem)) << c.folder << ": " << problem;
      EXPECT_NE(problem.find(c.file), std::string::npos) << c.folder << ": " << problem;
    }
  };
  check_entries(outside_object(replies.front().first.body));

  // The read-ahead of every folder runs on a thread of its own: after it
  // the service is still there and lists the same.
  std::this_thread::sleep_for(2500ms);
  ASSERT_FALSE(server_->wait(0ms).has_value()) << server_->err();
  check_entries(history());

  // A ☆ where the marks are a FIFO reads nothing from it and puts a
  // regular file in its place.
  const auto t0 = Clock::now();
  const RawReply star =
      post("/api/favourite", R"({"folder": "260101-000001_fifo-marks", "file": "候補1.png", "on": true})");
  EXPECT_EQ(star.status, 200) << star.body;
  EXPECT_LT(ms_since(t0), 2000);
  const fs::path marks = out_ / "260101-000001_fifo-marks" / "favourites.json";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(marks)));
  EXPECT_NE(slurp(marks).find("候補1.png"), std::string::npos);
}

// Record files of hundreds of megabytes (sparse: they cost no disk) and
// recipes just under the limit whose names and memos are a megabyte: the
// big ones are never read, the first page stays small, and forty searches
// at once hold nobody up. The folders come as a copy that keeps their times
// (a sync, an unzip) or as just written, when a summary read now is not yet
// settled (the file clock's step) and is read again by the next request.
class HugeRecordFiles : public HostileFilesE2E, public ::testing::WithParamInterface<bool> {};

TEST_P(HugeRecordFiles, AreNeverReadWholeAndHoldNobodyUp) {
  const bool kept_times = GetParam();
  const auto sparse = [](const fs::path& file, off_t size) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  };
  constexpr off_t k200Mb = 200LL << 20;
  for (int i = 0; i < 6; ++i) {
    const fs::path dir = result_folder(out_, "260102-00000" + std::to_string(i) + "_huge", "x");
    sparse(dir / "recipe.json", k200Mb);
  }
  const fs::path cast = out_ / "260102-000010_cast";
  fs::create_directories(cast);
  sparse(cast / "cast.json", k200Mb);
  sparse(result_folder(out_, "260102-000011_marks", "x") / "favourites.json", k200Mb);
  sparse(result_folder(out_, "260102-000012_slots", "x") / "slots.json", k200Mb);
  // Within the limit, but a megabyte of name and memo.
  std::string long_text;
  while (long_text.size() < 450'000) long_text += "x長い名前";
  for (int i = 0; i < 12; ++i) {
    const Json recipe = {{"selection", {{"name", long_text}, {"notes", long_text}}}};
    spit(out_ / ("260103-0000" + std::to_string(10 + i) + "_long") / "recipe.json", recipe.dump());
  }
  if (kept_times) {
    for (const auto& folder : fs::directory_iterator(out_)) {
      fs::last_write_time(folder.path(), fs::last_write_time(folder.path()) - std::chrono::hours(24));
    }
  }
  start();

  const auto t0 = Clock::now();
  const RawReply first = get("/api/history?limit=40");
  const long long first_ms = ms_since(t0);
  EXPECT_EQ(first.status, 200);
  EXPECT_LT(first.body.size(), 1u << 20);
  EXPECT_LT(first_ms, 2000);
  const Json page = outside_object(first.body);
  for (const auto& [folder, file, kind] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"260102-000000_huge", "recipe.json", "damaged"},
           {"260102-000005_huge", "recipe.json", "damaged"},
           {"260102-000010_cast", "cast.json", "damaged"},
           {"260102-000011_marks", "favourites.json", "female"},
           {"260102-000012_slots", "slots.json", "female"}}) {
    const Json entry = entry_of(page, folder);
    ASSERT_TRUE(entry.is_object()) << folder << " is not listed";
    EXPECT_EQ(entry["kind"], kind) << folder;
    const std::string problem = entry.value("problem", "");
    EXPECT_NE(problem.find(file), std::string::npos) << folder << ": " << problem;
    EXPECT_TRUE(holds_japanese(problem)) << problem;
  }

  const auto searches = at_once(40, [&] { return get("/api/history?q=x"); });
  for (const auto& [reply, ms] : searches) {
    EXPECT_EQ(reply.status, 200);
    EXPECT_LT(reply.body.size(), 1u << 20);
    EXPECT_LT(ms, 10000);
  }
  EXPECT_EQ(outside_object(searches.front().first.body)["entries"].size(), 12u + 2u);  // the long ones, the marks
}

INSTANTIATE_TEST_SUITE_P(HostileFilesE2E, HugeRecordFiles, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "CopiedWithTheirTimes" : "JustWritten"; });

// Pictures of a few bytes whose headers declare gigapixels, in a result
// folder: the history lists them, and each small version asked for (alone,
// then four at once) is refused quickly without decoding.
TEST_F(HostileFilesE2E, PictureBombsAreRefusedFromTheirHeaders) {
  const fs::path dir = result_folder(out_, "260104-000000_bombs", "爆弾", {});
  const std::pair<const char*, std::string> bombs[] = {
      {"候補1.png", png_bomb()}, {"候補2.png", gif_bomb()}, {"候補3.png", jpeg_bomb()}, {"候補4.png", webp_bomb()}};
  for (const auto& [file, bytes] : bombs) spit(dir / file, bytes);
  start();

  const Json entry = entry_of(history(), "260104-000000_bombs");
  ASSERT_TRUE(entry.is_object());
  ASSERT_EQ(entry["pictures"].size(), 4u) << entry.dump();
  for (const Json& listed : entry["pictures"]) {
    const std::string file = listed["file"];
    const std::string target = "/api/small/260104-000000_bombs/" + percent_encoded(file);
    restart_peak();
    const auto t0 = Clock::now();
    const RawReply alone = get(target);
    const long long alone_ms = ms_since(t0);
    EXPECT_TRUE(alone.answered) << file;
    EXPECT_NE(alone.status, 200) << file << " was decoded";
    EXPECT_LT(alone_ms, 2000) << file;
    const long peak = peak_mb();
    EXPECT_LT(peak, kMemoryCapMb) << file << " alone";
    // Four at once only when one alone stayed within the cap: four decodes
    // of such a picture would take gigabytes from the machine.
    if (peak >= kMemoryCapMb) continue;
    for (const auto& [reply, ms] : at_once(4, [&] { return get(target); })) {
      EXPECT_TRUE(reply.answered) << file;
      EXPECT_NE(reply.status, 200) << file;
      EXPECT_LT(ms, 4000) << file;
    }
    EXPECT_LT(peak_mb(), kMemoryCapMb) << file << " four at once";
  }
}

// An uploaded PNG whose compressed recipe inflates to hundreds of megabytes
// (from a body of a few hundred kilobytes) is refused with a Japanese
// message, without inflating it whole.
TEST_F(HostileFilesE2E, ARecipeThatInflatesPastAnyRecipeIsRefused) {
  const std::string bomb = recipe_bomb_png(400);
  ASSERT_LT(bomb.size(), 1u << 20) << "the body must stay within the request limit";
  start();

  const auto check = [&](const RawReply& reply, long long ms) {
    EXPECT_EQ(reply.status, 400) << reply.body.substr(0, 200);
    EXPECT_TRUE(holds_japanese(error_of(reply))) << reply.body.substr(0, 200);
    EXPECT_LT(ms, 3000);
  };
  const auto t0 = Clock::now();
  const RawReply alone = post("/api/recipe/picture", bomb);
  check(alone, ms_since(t0));
  ASSERT_LT(peak_mb(), kMemoryCapMb) << "one upload alone";  // four such would take gigabytes
  for (const auto& [reply, ms] : at_once(4, [&] { return post("/api/recipe/picture", bomb); })) check(reply, ms);
}

// Links planted where the ☆ marks are written, to a file outside: the write
// goes through none of them, the outside file stays as it was, and
// favourites.json becomes a regular file with the mark. The second run adds
// links at the very names the service's own temporary files take (as a run
// of the same process id killed mid-write leaves them): the ☆ must still be
// saved.
class PlantedLinks : public HostileFilesE2E, public ::testing::WithParamInterface<bool> {};

TEST_P(PlantedLinks, WhereTheMarksAreWrittenAreNotFollowed) {
  const bool also_own_temporary_names = GetParam();
  const fs::path dir = result_folder(out_, "260105-000000_planted", "植えた");
  start();
  const fs::path target = outside_.path() / "target.json";
  for (const char* name : {"favourites.json", "favourites.json.tmp", ".favourites.json.tmp", "favourites.json~",
                           "favourites.json.new", ".favourites.json.swp", "favourites.json.part"}) {
    fs::create_symlink(target, dir / name);
  }
  if (also_own_temporary_names) {
    // Left by an earlier run of the same process id, killed mid-write: the
    // names this run's first writes choose.
    const std::string pid = std::to_string(server_->pid());
    for (int n = 0; n <= 8; ++n) {
      fs::create_symlink(target, dir / (".favourites.json." + pid + "-" + std::to_string(n) + ".tmp"));
    }
  }

  const RawReply star = post("/api/favourite", R"({"folder": "260105-000000_planted", "file": "候補1.png", "on": true})");
  EXPECT_EQ(star.status, 200) << star.body;
  EXPECT_EQ(slurp(target), R"({"favourites": ["outside"]})");
  EXPECT_FALSE(fs::is_symlink(dir / "favourites.json"));
  EXPECT_TRUE(fs::is_regular_file(dir / "favourites.json"));
  EXPECT_NE(slurp(dir / "favourites.json").find("候補1.png"), std::string::npos);
  EXPECT_EQ(outside_object(star.body)["favourites"], Json::array({"候補1.png"})) << star.body;
  const Json entry = entry_of(history(), "260105-000000_planted");
  ASSERT_TRUE(entry.is_object());
  EXPECT_EQ(entry["favourite"], true) << entry.dump();
}

INSTANTIATE_TEST_SUITE_P(HostileFilesE2E, PlantedLinks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AlsoAtItsOwnTemporaryNames" : "AtOtherNames"; });

// Forty readers take a 50 MB file below the output folder 8 KB every 3 s
// for about 20 s: nobody else waits for them, and the file is not held
// in memory forty times over.
TEST_F(HostileFilesE2E, SlowReadersOfABigFileHoldNobodyUp) {
  const fs::path big = out_ / "big" / "big.bin";
  fs::create_directories(big.parent_path());
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 50 << 20), 0);
    ::close(fd);
  }
  start();
  const std::string request = "GET /files/big/big.bin HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  std::vector<int> readers;
  for (int i = 0; i < 40; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int window = 8192;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    readers.push_back(fd);
  }
  long long received = 0;
  for (int round = 0; round < 7; ++round) {
    std::this_thread::sleep_for(3s);
    for (const int fd : readers) {
      char buf[8192];
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) received += n;
    }
    EXPECT_LT(peak_mb(), kMemoryCapMb) << "after " << 3 * (round + 1) << " s";
  }
  for (const int fd : readers) ::close(fd);
  EXPECT_GT(received, 0);
}

// A command line that starts the service in a mount namespace of its own
// with a 10 MB tmpfs at `disk`, and a copy of the scratch resource tree
// `src` in `disk`/src (so that its settings, small pictures and output all
// lie on the small disk); empty when this machine cannot make one.
std::vector<std::string> small_disk_wrapper(const fs::path& disk, const fs::path& src, const fs::path& work) {
  const std::string unshare = system_program("unshare");
  if (unshare.empty()) return {};
  const std::string script = R"(mount -t tmpfs -o size=10m tmpfs "$0" && mkdir "$0/src" && cp -a "$1/." "$0/src/" )"
                             R"(&& shift && exec "$@")";
  // In a chroot (as CI runs) the root is no mount point, so unshare cannot
  // make it private and only the last form works; CI's chroot lives in a
  // private mount namespace of its own, so nothing mounted here reaches the
  // machine.
  for (const std::vector<std::string>& form :
       {std::vector<std::string>{unshare, "--mount"}, std::vector<std::string>{unshare, "--mount", "--map-root-user"},
        std::vector<std::string>{unshare, "--mount", "--propagation", "unchanged"}}) {
    std::vector<std::string> probe = form;
    for (const std::string& arg : {std::string("/bin/sh"), std::string("-c"), script, disk.string(), src.string(),
                                   std::string("/bin/true")}) {
      probe.push_back(arg);
    }
    ChildProcess tried(probe, {}, work);
    if (tried.wait(60s) == 0) {
      std::vector<std::string> wrapper = form;
      for (const std::string& arg : {std::string("/bin/sh"), std::string("-c"), script, disk.string(), src.string()}) {
        wrapper.push_back(arg);
      }
      return wrapper;
    }
  }
  return {};
}

// Writes `path` until the disk holds no byte more.
void fill(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  const std::string chunk(1 << 20, 'f');
  for (size_t size : {size_t{1} << 20, size_t{4096}, size_t{1}}) {
    while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  ::close(fd);
}

// Every regular file below `dir` that is empty or a temporary file left over.
std::vector<std::string> empty_or_temporary_files(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) continue;
    const std::string name = it->path().filename().string();
    if (it->file_size(kind_ec) == 0 || name.find(".tmp") != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

// The disk full (a 10 MB tmpfs of the service's own): a job fails and says
// why, leaving neither an empty picture nor a folder the history cannot
// explain; the settings reset answers; a ☆ fails with a Japanese message and
// leaves no temporary file. Once there is room again, all of it works.
TEST_F(HostileFilesE2E, AFullDiskFailsWritesCleanlyAndAllWorksOnceThereIsRoom) {
  const fs::path disk = root_.path() / "disk";
  fs::create_directories(disk);
  const std::vector<std::string> wrapper = small_disk_wrapper(disk, src_.path(), work_.path());
  if (wrapper.empty()) {
    GTEST_SKIP() << "no mount namespace can be made here (unshare --mount, as root or with --map-root-user): "
                    "the full disk is not tried";
  }
  start({{"MIRUNE_SOURCE_ROOT", (disk / "src").string()}}, wrapper);
  // The small disk as the service sees it.
  const fs::path service_root = "/proc/" + std::to_string(server_->pid()) + "/root";
  const fs::path seen = service_root / disk.relative_path();
  const fs::path output = seen / "src" / "作ったキャラ";
  ASSERT_EQ(outside_object(get("/api/settings").body)["out_dir"], (disk / "src" / "作ったキャラ").string());
  result_folder(output, "260106-000000_star", "星");
  fill(seen / "fill");

  const std::string failing = generate("満杯", 2);
  const Json failed = wait_done(failing, 60s);
  ASSERT_EQ(failed["done"], true) << failed.dump();
  ASSERT_FALSE(failed["errors"].empty()) << failed.dump();
  EXPECT_NE(failed["errors"].dump().find("ディスクの空きが足りません"), std::string::npos) << failed.dump();
  EXPECT_TRUE(failed["images"].empty()) << failed.dump();
  const Json page = history();
  for (const auto& folder : fs::directory_iterator(output)) {
    const std::string name = folder.path().filename().string();
    if (name == "260106-000000_star") continue;
    const Json entry = entry_of(page, name);
    ASSERT_TRUE(entry.is_object()) << name << " is left and not listed";
    EXPECT_TRUE(!entry["failed"].empty() || !entry["unfinished"].empty() || entry.contains("problem"))
        << name << " is listed as if complete: " << entry.dump();
  }

  const auto reset_t0 = Clock::now();
  const RawReply reset = post("/api/settings/reset", "");
  EXPECT_TRUE(reset.answered);
  EXPECT_LT(ms_since(reset_t0), 2000);
  if (reset.status != 200) {
    EXPECT_TRUE(holds_japanese(error_of(reset))) << reset.body;
  }

  const std::string star_body = R"({"folder": "260106-000000_star", "file": "候補1.png", "on": true})";
  const RawReply refused = post("/api/favourite", star_body);
  EXPECT_NE(refused.status, 200) << refused.body;
  EXPECT_TRUE(holds_japanese(error_of(refused))) << refused.body;
  EXPECT_NE(error_of(refused).find("ディスクの空きが足りません"), std::string::npos) << refused.body;
  EXPECT_FALSE(fs::exists(output / "260106-000000_star" / "favourites.json"));
  EXPECT_EQ(empty_or_temporary_files(seen), std::vector<std::string>{}) << "left behind on the full disk";

  // Room again.
  fs::remove(seen / "fill");
  const RawReply star = post("/api/favourite", star_body);
  EXPECT_EQ(star.status, 200) << star.body;
  EXPECT_NE(slurp(output / "260106-000000_star" / "favourites.json").find("候補1.png"), std::string::npos);
  EXPECT_EQ(post("/api/settings/reset", "").status, 200);
  const Json drawn = wait_done(generate("空いた", 1), 60s);
  EXPECT_EQ(drawn["errors"], Json::array()) << drawn.dump();
  ASSERT_EQ(drawn["images"].size(), 1u) << drawn.dump();
  const fs::path picture = service_root / fs::path(drawn["folder"].get<std::string>()).relative_path() / "候補1.png";
  EXPECT_GT(fs::file_size(picture), 0u);
  EXPECT_EQ(empty_or_temporary_files(seen), std::vector<std::string>{});
}

// Names: a folder whose name is not UTF-8 is listed as damaged and never
// with U+FFFD; a stamp with no "_" after it still gives the name after it; a
// typed output folder with a NUL or a line break in it is refused and the
// setting stays.
TEST_F(HostileFilesE2E, NamesThatAreNoUtf8HaveNoUnderscoreOrHoldControlCharacters) {
  result_folder(out_, "991231-000003_\xff\xfe壊れ", "");
  result_folder(out_, "991231-000004あいう", "");
  result_folder(out_, "991231-000005_good", "良い", {"候補1.png", "候補\xff.png"});
  start();

  const RawReply reply = get("/api/history");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.find("\xef\xbf\xbd"), std::string::npos) << "U+FFFD in the history";
  const Json page = outside_object(reply.body);
  Json broken;
  for (const Json& entry : page["entries"]) {
    if (entry["name"].get<std::string>().find("壊れ") != std::string::npos) broken = entry;
  }
  ASSERT_TRUE(broken.is_object()) << reply.body;
  EXPECT_EQ(broken["kind"], "damaged");
  EXPECT_TRUE(holds_japanese(broken.value("problem", ""))) << broken.dump();
  EXPECT_EQ(entry_of(page, "991231-000004あいう")["name"], "あいう");
  const Json good = entry_of(page, "991231-000005_good");
  ASSERT_TRUE(good.is_object());
  EXPECT_EQ(good["pictures"].size(), 1u) << good.dump();

  const std::string settings_before = get("/api/settings").body;
  const std::string file_before = slurp(src_.path() / "app" / "settings.json");
  for (const std::string& inside : {std::string("\\u0000"), std::string("\\n"), std::string("\\r")}) {
    const std::string path = (root_.path() / "新しい").string() + inside + "保存先";
    const RawReply refused = post("/api/settings/set", R"({"path": ")" + path + R"("})");
    EXPECT_EQ(refused.status, 400) << inside << ": " << refused.body;
    EXPECT_TRUE(holds_japanese(error_of(refused))) << refused.body;
  }
  EXPECT_EQ(get("/api/settings").body, settings_before);
  EXPECT_EQ(slurp(src_.path() / "app" / "settings.json"), file_before);
  for (const auto& made : fs::directory_iterator(root_.path())) {
    EXPECT_EQ(made.path().filename().string().find("新しい"), std::string::npos) << made.path();
  }
}

// A stop that comes once the job's last picture is there stops nothing: no
// stopped.json, a complete entry in the history, and 409 for the stop. The
// moment between the record's last picture and the job's mark that all are
// drawn is a thread's end; a stop that fell into it (200) is tried again
// with a new job, but no job may ever end marked stopped.
TEST_F(HostileFilesE2E, AStopAfterTheLastPictureStopsNothing) {
  start();
  bool refused = false;
  for (int attempt = 0; attempt < 3 && !refused; ++attempt) {
    const std::string id = generate("間に合わない", 1);
    ASSERT_FALSE(id.empty());
    Json record;
    for (const auto end = Clock::now() + 60s; Clock::now() < end; std::this_thread::sleep_for(5ms)) {
      record = outside_object(get("/api/job/" + id).body);
      if (record.is_object() && !record["images"].empty()) break;
    }
    ASSERT_EQ(record["images"].size(), 1u) << record.dump();
    const RawReply stop = post("/api/stop", Json{{"id", id}}.dump());
    refused = stop.status == 409;
    EXPECT_TRUE(stop.status == 409 || stop.status == 200) << stop.body;
    if (refused) {
      EXPECT_TRUE(holds_japanese(error_of(stop))) << stop.body;
    }

    record = wait_done(id, 60s);
    ASSERT_EQ(record["done"], true) << record.dump();
    if (refused) {
      EXPECT_FALSE(record.contains("stopped")) << record.dump();
    }
    EXPECT_EQ(record["errors"], Json::array()) << record.dump();
    const fs::path folder = record["folder"].get<std::string>();
    EXPECT_FALSE(fs::exists(folder / "stopped.json"));
    const Json entry = entry_of(history(), folder.filename().string());
    ASSERT_TRUE(entry.is_object());
    EXPECT_EQ(entry["stopped"], false) << entry.dump();
    EXPECT_EQ(entry["failed"], Json::array()) << entry.dump();
    EXPECT_EQ(entry["unfinished"], Json::array()) << entry.dump();
    EXPECT_EQ(post("/api/stop", Json{{"id", id}}.dump()).status, 409);
  }
  EXPECT_TRUE(refused) << "every stop after the last picture was taken as a stop";
}

}  // namespace
}  // namespace mirune
