// Deleting a result from the history, end to end: mirune-server with a
// temporary HOME (whose freedesktop.org trash receives the folders), result
// folders laid out by hand, requests that try to name anything else, and
// jobs of the stand-in tools whose folders are deleted or taken away while
// they run. Loopback only; every wait is bounded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <regex>

#include "common/files.h"
#include "common/json.h"
#include "tests/testing/child_process.h"
#include "tests/testing/raw_http.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mirune::testing::ChildProcess;
using mirune::testing::http_request;
using mirune::testing::slurp;
using mirune::testing::spit;
using mirune::testing::TempDir;

const std::string kRecipe = R"({"selection": {"gender": "female", "name": "ミク"}, "engine": "codex"})";
const std::string kJson = "Content-Type: application/json\r\n";
const std::string kStillDrawing = "まだ生成中の記録です。終わるか中止してから削除してください。";
const std::string kNotListed = "その記録が見つかりません。履歴を読み直してください。";

std::string percent_encoded(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The regular files below `dir` (none when it is not there).
int files_below(const fs::path& dir) {
  int count = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) ++count;
  }
  return count;
}

bool has_folder(const Json& record) { return record.contains("folder"); }
bool is_done(const Json& record) { return record.value("done", false); }
std::string folder_name_of(const Json& record) { return path_utf8(utf8_path(record.value("folder", "")).filename()); }

class HistoryDeleteE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    mirune::testing::link_resource_tree(src_.path());
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{MIRUNE_SERVER_EXECUTABLE, "--port", "0", "--no-browser", "--no-quota-refresh"},
        std::map<std::string, std::optional<std::string>>{
            {"HOME", home_.path().string()},
            {"XDG_DATA_HOME", std::nullopt},
            {"MIRUNE_SOURCE_ROOT", src_.path().string()},
            {"PATH", mirune::testing::stand_ins_dir().string() + ":/usr/bin:/bin"},
            {"DISPLAY", std::nullopt}},
        work_.path());
    ASSERT_TRUE(server_->wait_for_output("（止めるときは Ctrl+C）\n", 60s)) << server_->err();
    std::smatch m;
    const std::string out = server_->out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("127\\.0\\.0\\.1:(\\d+)")));
    port_ = std::stoi(m[1]);
  }

  fs::path out_dir() const { return src_.path() / fs::u8path("作ったキャラ"); }
  fs::path trash() const { return home_.path() / ".local" / "share" / "Trash"; }

  // A result folder as a job leaves it: its recipe and one picture.
  static fs::path result(const fs::path& parent, const std::string& name, const std::string& extra = "") {
    const fs::path folder = parent / fs::u8path(name);
    spit(folder / "recipe.json", kRecipe);
    spit(folder / fs::u8path("候補1.png"), "PNG");
    if (!extra.empty()) spit(folder / extra, "{}");
    return folder;
  }

  Json remove(const Json& body, int expected) {
    const auto reply =
        http_request(port_, "POST", "/api/history/delete", body.dump(), "Content-Type: application/json\r\n");
    EXPECT_EQ(reply.status, expected) << body.dump() << " -> " << reply.body;
    return Json::parse(reply.body);
  }

  // Starts a job of one candidate named `name` (its free text picks a
  // stand-in mode); its id.
  std::string generate(const std::string& name, const std::string& free = "") {
    Json selection = {{"name", name}};
    if (!free.empty()) selection["free"] = free;
    const auto reply =
        http_request(port_, "POST", "/api/generate", Json{{"selection", selection}, {"count", 1}}.dump(), kJson);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.status == 200 ? Json::parse(reply.body)["id"].get<std::string>() : "";
  }

  // The job's record once `ready` holds for it; after 60 s the last one read.
  Json job_when(const std::string& id, const std::function<bool(const Json&)>& ready) {
    Json record;
    for (int i = 0; i < 6000; ++i) {
      record = Json::parse(http_request(port_, "GET", "/api/job/" + id).body);
      if (ready(record)) return record;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "job " << id << " never got there: " << record.dump();
    return record;
  }

  Json stop_and_wait(const std::string& id) {
    http_request(port_, "POST", "/api/stop", Json{{"id", id}}.dump(), kJson);
    return job_when(id, is_done);
  }

  void set_out(const fs::path& folder) {
    const auto reply = http_request(port_, "POST", "/api/settings/set", Json{{"path", path_utf8(folder)}}.dump(), kJson);
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  // The small pictures the service keeps (the development run's cache is app/small/).
  int small_pictures_kept() const { return files_below(src_.path() / "app" / "small"); }

  Json history(const std::string& query = "") {
    const auto reply = http_request(port_, "GET", "/api/history?limit=50" + query);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Json::parse(reply.body);
  }

  std::vector<std::string> listed(const std::string& query = "") {
    std::vector<std::string> names;
    const Json page = history(query);
    for (const Json& entry : page["entries"]) names.push_back(entry["folder"]);
    return names;
  }

  TempDir src_, home_, work_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
};

TEST_F(HistoryDeleteE2E, RefusesAnythingButAListedResultFolderOfTheOutputFolder) {
  const fs::path kept = result(out_dir(), "250101-000000_ミク");
  const fs::path outside = result(src_.path() / "elsewhere", "250101-000000_ミク");
  result(src_.path(), "250101-000009_beside");  // beside the output folder, not in it
  fs::create_directory_symlink(outside, out_dir() / "250101-000001_link");
  fs::create_directories(out_dir() / "250101-000002_notes");
  spit(out_dir() / "250101-000002_notes" / "memo.txt", "mine");
  spit(out_dir() / "250101-000003_file.json", kRecipe);
  ASSERT_EQ(listed(), std::vector<std::string>{"250101-000000_ミク"});

  const std::string outside_path = path_utf8(outside);
  const std::vector<Json> refused = {
      {{"folder", ""}},
      {{"folder", ".."}},
      {{"folder", "."}},
      {{"folder", "../250101-000009_beside"}},
      {{"folder", "../elsewhere/250101-000000_ミク"}},
      {{"folder", "250101-000000_ミク/"}},
      {{"folder", "250101-000000_ミク/../../elsewhere/250101-000000_ミク"}},
      {{"folder", "250101-000001_link"}},            // a link to a result folder
      {{"folder", "250101-000001_link"}, {"for_good", true}},
      {{"folder", "250101-000002_notes"}},           // a folder holding no recipe
      {{"folder", "250101-000003_file.json"}},       // not a folder
      {{"folder", "250101-000004_gone"}},
      {{"folder", outside_path}},
      {{"folder", "250101-000000_ミク"}, {"path", outside_path}},  // not an output folder of this run
      {{"folder", "250101-000000_ミク"}, {"path", path_utf8(out_dir() / "x" / ".." / "250101-000000_ミク")}},
  };
  for (const Json& body : refused) {
    EXPECT_EQ(remove(body, 404)["error"], "その記録が見つかりません。履歴を読み直してください。") << body.dump();
  }
  EXPECT_EQ(http_request(port_, "POST", "/api/history/delete", "not json", "Content-Type: application/json\r\n").status,
            400);

  EXPECT_EQ(slurp(kept / fs::u8path("候補1.png")), "PNG");
  EXPECT_EQ(slurp(outside / fs::u8path("候補1.png")), "PNG");
  EXPECT_TRUE(fs::is_symlink(out_dir() / "250101-000001_link"));
  EXPECT_EQ(slurp(out_dir() / "250101-000002_notes" / "memo.txt"), "mine");
  EXPECT_TRUE(fs::exists(src_.path() / "250101-000009_beside"));
  EXPECT_FALSE(fs::exists(trash() / "files"));
}

TEST_F(HistoryDeleteE2E, AResultGoesToTheTrashOrForGoodAndLeavesTheHistory) {
  const fs::path first = result(out_dir(), "250101-000000_ミク");
  const fs::path second = result(out_dir(), "250101-000001_ミク");
  const fs::path third = result(out_dir(), "250101-000002_ミク");
  fs::create_directory_symlink(src_.path() / "app", second / "inside-link");
  ASSERT_EQ(history()["trash"], true);
  ASSERT_EQ(listed(), (std::vector<std::string>{"250101-000002_ミク", "250101-000001_ミク", "250101-000000_ミク"}));

  // Named as the history lists it, its path as listed too.
  const Json listed_first = history()["entries"][2];
  EXPECT_EQ(remove({{"folder", listed_first["folder"]}, {"path", listed_first["folder_path"]}}, 200),
            (Json{{"folder", "250101-000000_ミク"}, {"trashed", true}}));
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(slurp(trash() / "files" / fs::u8path("250101-000000_ミク") / fs::u8path("候補1.png")), "PNG");
  EXPECT_NE(slurp(trash() / "info" / fs::u8path("250101-000000_ミク.trashinfo")).find("\nPath=" + src_.path().string()),
            std::string::npos);
  EXPECT_EQ(listed(), (std::vector<std::string>{"250101-000002_ミク", "250101-000001_ミク"}));

  // For good: the link inside goes, what it points at stays.
  EXPECT_EQ(remove({{"folder", "250101-000001_ミク"}, {"for_good", true}}, 200)["trashed"], false);
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(fs::exists(src_.path() / "app" / "styles.yaml"));
  EXPECT_FALSE(fs::exists(trash() / "files" / fs::u8path("250101-000001_ミク")));
  EXPECT_EQ(listed(), std::vector<std::string>{"250101-000002_ミク"});

  // A trash that cannot take it: the folder stays and the page may ask again.
  fs::remove_all(trash() / "files");
  spit(trash() / "files", "not a folder");
  const Json failed = remove({{"folder", "250101-000002_ミク"}}, 409);
  EXPECT_EQ(failed["trash_failed"], true);
  EXPECT_TRUE(fs::exists(third / fs::u8path("候補1.png")));
  EXPECT_EQ(listed(), std::vector<std::string>{"250101-000002_ミク"});
}

TEST_F(HistoryDeleteE2E, AFolderAJobStillWritesIntoIsKept) {
  const auto reply = http_request(port_, "POST", "/api/generate",
                                  Json{{"selection", {{"name", "途中"}, {"free", "standin-hang"}}}, {"count", 1}}.dump(),
                                  "Content-Type: application/json\r\n");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string id = Json::parse(reply.body)["id"];
  std::string folder;
  for (int i = 0; i < 1200 && folder.empty(); ++i) {  // 60 s at least
    const Json record = Json::parse(http_request(port_, "GET", "/api/job/" + id).body);
    if (record.contains("folder")) folder = record["folder"];
    else std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(folder.empty());
  const std::string name = path_utf8(utf8_path(folder).filename());
  EXPECT_EQ(remove({{"folder", name}}, 409)["error"], "まだ生成中の記録です。終わるか中止してから削除してください。");
  EXPECT_TRUE(fs::exists(utf8_path(folder)));

  http_request(port_, "POST", "/api/stop", Json{{"id", id}}.dump(), "Content-Type: application/json\r\n");
  for (int i = 0; i < 1200; ++i) {
    if (Json::parse(http_request(port_, "GET", "/api/job/" + id).body)["done"] == true) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(remove({{"folder", name}}, 200)["trashed"], true);
}

TEST_F(HistoryDeleteE2E, FailedAndStoppedResultsCanBeHidden) {
  result(out_dir(), "250101-000000_ok");
  result(out_dir(), "250101-000001_stopped", "stopped.json");
  const fs::path failed = result(out_dir(), "250101-000002_failed");
  fs::remove(failed / fs::u8path("候補1.png"));
  spit(failed / "slots.json", R"({"count": 1, "failed": [1]})");
  const fs::path partly = result(out_dir(), "250101-000003_partly");
  spit(partly / "slots.json", R"({"count": 2, "failed": [2]})");
  const fs::path running = result(out_dir(), "250101-000004_running");
  fs::remove(running / fs::u8path("候補1.png"));
  spit(running / "slots.json", R"({"count": 1, "failed": [], "running": true})");

  EXPECT_EQ(listed("&hide_failed=1"),
            (std::vector<std::string>{"250101-000004_running", "250101-000003_partly", "250101-000000_ok"}));
  EXPECT_EQ(listed().size(), 5u);
}

TEST_F(HistoryDeleteE2E, TheMarksOfOneFolderAreReadForTheLargeView) {
  const fs::path folder = result(out_dir(), "250101-000000_ミク");
  spit(folder / "favourites.json", R"({"favourites": ["候補1.png"]})");
  fs::create_directory_symlink(folder, out_dir() / "link");
  const auto marks = http_request(port_, "GET", "/api/favourite?folder=250101-000000_%E3%83%9F%E3%82%AF");
  EXPECT_EQ(marks.status, 200);
  EXPECT_EQ(Json::parse(marks.body), (Json{{"favourites", {"候補1.png"}}}));
  for (const std::string query : {"folder=..", "folder=link", "folder=", "other=1", "folder=..%2F作ったキャラ"}) {
    EXPECT_EQ(http_request(port_, "GET", "/api/favourite?" + query).status, 404) << query;
  }
}

// However a running job's folder is named, through a link to its output
// folder or as the result folder that holds its output folder, it stays
// until the job has ended.
TEST_F(HistoryDeleteE2E, ARunningJobsFolderIsKeptHoweverItIsNamed) {
  const fs::path real = src_.path() / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, src_.path() / "via-link");
  set_out(src_.path() / "via-link");
  const std::string linked = generate("リンク", "standin-hang");
  const std::string name = folder_name_of(job_when(linked, has_folder));
  const fs::path holder = result(out_dir(), "250101-000000_ミク");
  set_out(holder / "sub");
  const std::string inside = generate("中", "standin-hang");
  job_when(inside, has_folder);
  set_out(out_dir());

  // The linked job's folder named by its real path, the real output folder listed as one of this run's.
  const Json by_real_path = {{"folder", name}, {"path", path_utf8(real / utf8_path(name))}};
  EXPECT_EQ(remove(by_real_path, 409)["error"], kStillDrawing);
  Json for_good = by_real_path;
  for_good["for_good"] = true;
  EXPECT_EQ(remove(for_good, 409)["error"], kStillDrawing);
  EXPECT_EQ(remove({{"folder", "250101-000000_ミク"}}, 409)["error"],
            "この記録のフォルダの中に、まだ生成中の記録があります。終わるか中止してから削除してください。");
  EXPECT_EQ(files_below(real), 3) << "recipe.json, character_db.yaml and slots.json";
  EXPECT_TRUE(fs::exists(holder / fs::u8path("候補1.png")));

  stop_and_wait(linked);
  stop_and_wait(inside);
  EXPECT_EQ(remove(by_real_path, 200)["trashed"], true);
  EXPECT_EQ(remove({{"folder", "250101-000000_ミク"}}, 200)["trashed"], true);
  EXPECT_TRUE(fs::is_empty(real));
}

// A folder taken away while its job draws (removed, or moved off with
// another of the same name made in its place) is never written again: the
// job ends saying why, and nothing of it lands in the new folder.
TEST_F(HistoryDeleteE2E, AJobWhoseFolderWentAwayNeverMakesOrWritesItAgain) {
  const std::string removed = generate("消える", "standin-gated");
  const std::string replaced = generate("入れ替わる", "standin-gated");
  const fs::path removed_folder = utf8_path(job_when(removed, has_folder)["folder"].get<std::string>());
  const fs::path replaced_folder = utf8_path(job_when(replaced, has_folder)["folder"].get<std::string>());
  fs::remove_all(removed_folder);
  fs::rename(replaced_folder, src_.path() / "moved-away");
  fs::create_directory(replaced_folder);
  spit(home_.path() / ".standin-gate", "");

  for (const std::string& id : {removed, replaced}) {
    const Json record = job_when(id, is_done);
    ASSERT_EQ(record["errors"].size(), 2u) << record.dump();
    EXPECT_EQ(record["errors"][0].get<std::string>().rfind("候補1: 保存先のフォルダがなくなりました", 0), 0u)
        << record.dump();
    EXPECT_EQ(record["errors"][1].get<std::string>().rfind("保存: 保存先のフォルダがなくなりました", 0), 0u)
        << record.dump();
    EXPECT_TRUE(record["images"].empty());
  }
  EXPECT_FALSE(fs::exists(removed_folder));
  EXPECT_TRUE(fs::is_empty(replaced_folder));
  EXPECT_EQ(files_below(src_.path() / "moved-away"), 3) << "only what the job wrote before it was moved";
}

// Two deletes of one folder at once: one takes it, the other is told it is
// not there (and is offered nothing to do about a folder that is gone).
TEST_F(HistoryDeleteE2E, OfTwoDeletesOfOneFolderTheSecondFindsItGone) {
  for (int pair = 0; pair < 30; ++pair) {
    const std::string name = "250101-0000" + std::string(pair < 10 ? "0" : "") + std::to_string(pair) + "_ミク";
    result(out_dir(), name);
    const Json body = {{"folder", name}, {"for_good", pair % 2 == 1}};
    std::latch start(2);
    auto one = [&] {
      start.arrive_and_wait();
      return http_request(port_, "POST", "/api/history/delete", body.dump(), kJson);
    };
    auto first = std::async(std::launch::async, one);
    auto second = std::async(std::launch::async, one);
    std::vector<mirune::testing::RawReply> replies = {first.get(), second.get()};
    std::sort(replies.begin(), replies.end(), [](const auto& a, const auto& b) { return a.status < b.status; });
    EXPECT_EQ(replies[0].status, 200) << name << ": " << replies[0].body;
    EXPECT_EQ(replies[1].status, 404) << name << ": " << replies[1].body;
    EXPECT_EQ(Json::parse(replies[1].body), (Json{{"error", kNotListed}})) << name;
    EXPECT_FALSE(fs::exists(out_dir() / fs::u8path(name)));
  }
  std::error_code ec;
  EXPECT_EQ(std::distance(fs::directory_iterator(trash() / "files", ec), fs::directory_iterator()), 15)
      << "the trash takes each folder once";
}

// Deleted the moment its job made its folder: the delete is refused (409)
// however early it comes, until the job has ended; then the folder goes
// whole, and no job ever makes it again behind the trash's copy. Four jobs
// race at a time; most are stopped at the first refusal (the race is over
// by then, and a tool run costs more than all the rest), every tenth draws
// to its end.
TEST_F(HistoryDeleteE2E, ADeleteAtAJobsStartNeverLeavesAFolderBehind) {
  constexpr int kTries = 200, kAtOnce = 4;
  std::atomic<int> taken_while_running = 0, left_behind = 0, refused = 0;
  auto race = [&](int lane) {
    for (int n = lane; n < kTries; n += kAtOnce) {
      const std::string word = "race" + std::to_string(n);
      const bool draws = n % 10 == 0;
      const std::string id = generate(word);
      // Its folder as soon as it is made, from the output folder itself.
      std::string name;
      for (int i = 0; i < 120000 && name.empty(); ++i) {
        std::error_code ec;
        for (fs::directory_iterator it(out_dir(), ec), end; !ec && it != end; it.increment(ec)) {
          const std::string entry = path_utf8(it->path().filename());
          if (entry.size() > word.size() && entry.ends_with("_" + word)) name = entry;
        }
        if (name.empty()) std::this_thread::sleep_for(500us);
      }
      if (name.empty()) {
        ADD_FAILURE() << word << ": no folder";
        continue;
      }
      int status = 0;
      bool stopped = false;
      for (int i = 0; i < 30000 && status != 200; ++i) {
        status = http_request(port_, "POST", "/api/history/delete", Json{{"folder", name}}.dump(), kJson).status;
        if (status == 409) ++refused;
        if (status == 409 && !draws && !stopped) {
          http_request(port_, "POST", "/api/stop", Json{{"id", id}}.dump(), kJson);
          stopped = true;
        }
        if (status != 200) std::this_thread::sleep_for(2ms);
      }
      const Json record = Json::parse(http_request(port_, "GET", "/api/job/" + id).body);
      bool failed = false;
      for (const Json& cause : record["causes"]) failed = failed || cause != "stopped";
      if (status != 200 || !is_done(record) || failed) {
        ++taken_while_running;
        ADD_FAILURE() << name << ": " << status << " " << record.dump();
      }
      if (fs::exists(out_dir() / utf8_path(name))) ++left_behind;
      EXPECT_TRUE(fs::exists(trash() / "files" / utf8_path(name) / "recipe.json")) << name;
      if (draws) {
        EXPECT_TRUE(fs::exists(trash() / "files" / utf8_path(name) / fs::u8path("候補1.png"))) << name;
      }
    }
  };
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::future<void>> lanes;
  for (int lane = 0; lane < kAtOnce; ++lane) lanes.push_back(std::async(std::launch::async, race, lane));
  for (auto& lane : lanes) lane.get();
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%d delete-at-start races in %.1f s: %d refused while running, %d taken while running, %d left behind\n",
              kTries, seconds, refused.load(), taken_while_running.load(), left_behind.load());
  EXPECT_EQ(taken_while_running, 0);
  EXPECT_EQ(left_behind, 0);
  EXPECT_EQ(listed(), std::vector<std::string>{});
}

// An output folder reached through a link to another drive: its results go
// to the trash at the top of that drive, where a file manager shows them,
// never into a trash made inside the linked folder. /dev/shm is a drive of
// its own on most Linux systems.
TEST_F(HistoryDeleteE2E, ALinkedOutputFolderOnAnotherDriveTrashesAtThatDrivesTop) {
  const fs::path top = "/dev/shm";
  struct stat home_st, top_st;
  if (::stat(top.c_str(), &top_st) != 0 || ::stat(home_.path().c_str(), &home_st) != 0 ||
      top_st.st_dev == home_st.st_dev || ::access(top.c_str(), W_OK) != 0)
    GTEST_SKIP() << "no writable drive of its own at /dev/shm";
  const fs::path own_trash = top / (".Trash-" + std::to_string(::getuid()));
  const bool had_trash = fs::exists(own_trash);
  const std::string drive_folder = "mirune-" + work_.path().filename().string();  // a name no one else uses
  const fs::path pictures = top / drive_folder / "pictures";
  fs::create_directories(pictures);
  fs::create_directory_symlink(pictures, src_.path() / "linked");
  set_out(src_.path() / "linked");
  result(pictures, "250101-000000_ミク");

  EXPECT_EQ(remove({{"folder", "250101-000000_ミク"}}, 200)["trashed"], true);
  const std::string name = "250101-000000_ミク";
  EXPECT_TRUE(fs::exists(own_trash / "files" / fs::u8path(name) / fs::u8path("候補1.png")));
  EXPECT_NE(slurp(own_trash / "info" / fs::u8path(name + ".trashinfo"))
                .find("\nPath=" + drive_folder + "/pictures/250101-000000_%E3%83%9F%E3%82%AF\n"),
            std::string::npos);
  EXPECT_TRUE(fs::is_empty(pictures)) << "no trash inside the linked folder";

  fs::remove_all(top / drive_folder);
  fs::remove_all(own_trash / "files" / fs::u8path(name));
  fs::remove(own_trash / "info" / fs::u8path(name + ".trashinfo"));
  if (!had_trash) fs::remove_all(own_trash);
}

// A result's small pictures go with its folder, to the trash or for good,
// and are made again once the folder is taken back from the trash; another
// folder's stay.
TEST_F(HistoryDeleteE2E, SmallPicturesGoWithTheirFolderAndComeBackWithIt) {
  const Json kept = job_when(generate("残る"), is_done);
  const Json gone = job_when(generate("消す"), is_done);
  ASSERT_EQ(gone["images"].size(), 1u) << gone.dump();
  ASSERT_EQ(small_pictures_kept(), 2) << "made as each job saved its picture";
  const std::string name = folder_name_of(gone);

  EXPECT_EQ(remove({{"folder", name}}, 200)["trashed"], true);
  EXPECT_EQ(small_pictures_kept(), 1);

  // Put back as a file manager does: to the place its .trashinfo names.
  fs::rename(trash() / "files" / utf8_path(name), out_dir() / utf8_path(name));
  fs::remove(trash() / "info" / utf8_path(name + ".trashinfo"));
  const auto small = http_request(port_, "GET", "/api/small/" + percent_encoded(name) + "/" + percent_encoded("候補1.png"));
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(small_pictures_kept(), 2);

  EXPECT_EQ(remove({{"folder", name}, {"for_good", true}}, 200)["trashed"], false);
  EXPECT_EQ(small_pictures_kept(), 1);
  EXPECT_EQ(listed(), std::vector<std::string>{folder_name_of(kept)});
}

}  // namespace
}  // namespace mirune
