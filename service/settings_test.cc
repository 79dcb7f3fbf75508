/*
 * Calls the settings functions and the settings, limit, set, reset and files handlers directly,
 * with no server, on a scratch SRC and HOME for each test. SetUp points SRC and HOME at fresh
 * folders and calls init_settings, so no root registered in one test is served in the next;
 * TearDown puts both back. The cases check what settings.json holds byte for byte and when the
 * default folder stands in for the configured one. They also check which paths count as inside a
 * used root and which /files/ targets are served.
 */
#include "service/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/text.h"
#include "platform/env.h"
#include "platform/file_below.h"
#include "platform/folder_rules.h"
#include "results/records.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

using testing::spit;

HttpRequest get(const std::string& target) {
  HttpRequest r;
  r.method = "GET";
  r.target = target;
  return r;
}

HttpRequest post(const std::string& target, const std::string& body) {
  HttpRequest r = get(target);
  r.method = "POST";
  r.body = body;
  return r;
}

// The body as the server sends it: from the open file when the reply has one.
std::string sent_body(const HttpReply& reply) {
  // A reply from api_files carries an open file and an empty body, so the body is read from the
  // file in 4096-byte pieces until read_some gives 0 or less.
  if (!reply.file) return reply.body;
  std::string out;
  char piece[4096];
  for (long n; (n = reply.file->read_some(piece, sizeof piece)) > 0;) out.append(piece, static_cast<std::size_t>(n));
  return out;
}

// A development run in a scratch tree: SRC and HOME are temporary folders.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SRC and HOME are process-wide, so both are saved here and restored in TearDown for whatever
    // runs later.
    old_src_ = SRC();
    set_src(src_.path());
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    set_env("HOME", path_utf8(home_.path()));
    // Must come after set_src: it drops the roots of earlier tests and fixes the default folder
    // and settings file under the new SRC.
    init_settings();
  }
  void TearDown() override {
    set_src(old_src_);
    set_env("HOME", old_home_);
  }
  fs::path settings_path() const { return src_.path() / "app" / "settings.json"; }
  // The default output folder of a run from the source tree, which api_settings reports and
  // creates.
  fs::path default_out() const { return src_.path() / utf8_path("作ったキャラ"); }

  mirune::testing::TempDir src_, home_, elsewhere_;
  fs::path old_src_;
  std::string old_home_;
};

TEST_F(SettingsTest, FirstStartAnswersTheDefaultAndCreatesItWithoutWritingSettings) {
  // A first GET makes the default folder and reports it but writes no settings.json; keys come out
  // in insertion order, with no out_dir_problem while nothing is configured.
  const HttpReply reply = api_settings(get("/api/settings"));
  EXPECT_EQ(reply.status, 200);
  const std::string d = path_utf8(default_out());
  EXPECT_EQ(reply.body, R"({"out_dir": ")" + d + R"(", "default_out_dir": ")" + d + R"(", "out_dir_example": ")" +
                            std::string(EXAMPLE_OUT_FOLDER) + R"(", "wait_at_limit": true})");
  EXPECT_TRUE(fs::is_directory(default_out()));
  EXPECT_FALSE(fs::exists(settings_path()));
}

// The wait at the usage limit is on unless settings.json plainly says false.
TEST_F(SettingsTest, WaitAtTheLimitIsOnUnlessTheSettingSaysFalse) {
  // Only a stored boolean false turns the wait off: a string, a number or text that is not JSON
  // all leave it on.
  for (const auto& [stored, want] : std::vector<std::pair<std::string, bool>>{
           {"{}", true}, {R"({"wait_at_limit": false})", false}, {R"({"wait_at_limit": true})", true},
           {R"({"wait_at_limit": "false"})", true}, {R"({"wait_at_limit": 0})", true}, {"not json", true}}) {
    spit(settings_path(), stored);
    EXPECT_EQ(wait_at_limit(), want) << stored;
  }
  spit(settings_path(), R"({"out_dir": "~/pics"})");
  // Setting the wait rewrites settings.json but keeps the out_dir already in it; a null wait is a
  // 400.
  const HttpReply reply = api_settings_limit(post("/api/settings/limit", R"({"wait": false})"));
  EXPECT_EQ(reply.body, R"({"wait_at_limit": false})");
  EXPECT_FALSE(wait_at_limit());
  EXPECT_EQ(load_settings()["out_dir"], "~/pics") << "the other settings stay";
  EXPECT_EQ(api_settings_limit(post("/api/settings/limit", R"({"wait": null})")).status, 400);
}

TEST_F(SettingsTest, OutDirWithTildeIsExpandedAndNormalised) {
  // The doubled slash, the "." piece and the trailing slash are dropped and ~ becomes the scratch
  // HOME, giving HOME/pics/a, which out_root also creates.
  spit(settings_path(), R"({"out_dir": "~/pics//a/./"})");
  EXPECT_EQ(out_root(), home_.path() / "pics" / "a");
  EXPECT_TRUE(fs::is_directory(home_.path() / "pics" / "a"));
  const Json reply = Json::parse(api_settings(get("/api/settings")).body);
  EXPECT_EQ(reply["out_dir"], path_utf8(home_.path() / "pics" / "a"));
}

// The default stands in for a configured folder that cannot be used, and
// GET /api/settings says why until the setting changes.
TEST_F(SettingsTest, UnusableOutDirFallsBackToDefaultSaysWhyAndKeepsTheSetting) {
  // A file named blocker sits where a parent folder would have to be made, so blocker/sub cannot
  // be made.
  spit(elsewhere_.path() / "blocker", "a file where a folder should be");
  const std::string blocked = path_utf8(elsewhere_.path() / "blocker" / "sub");
  const std::pair<std::string, std::string> cases[] = {
      {blocked, "フォルダーを作れません：" + blocked + "（途中にファイルがあるか、書き込む権限がありません）"},
      {"relative/x", "保存先はフルパスで指定してください"},  // written by hand: never made below the working folder
  };
  for (const auto& [configured, why] : cases) {
    const std::string text = Json({{"out_dir", configured}}).dump();
    spit(settings_path(), text);
    // out_root falls back to the default on every call while settings.json stays byte for byte, so
    // the setting is tried again next time.
    EXPECT_EQ(out_root(), default_out()) << configured;
    const Json reply = Json::parse(api_settings(get("/api/settings")).body);
    EXPECT_EQ(reply["out_dir"], path_utf8(default_out()));
    EXPECT_EQ(reply["out_dir_problem"],
              "設定した保存先（" + configured + "）を使えないため、いまは既定の保存先に保存しています。" + why);
    EXPECT_EQ(testing::slurp(settings_path()), text);
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
  // After the reset the stored folder is the default, so no problem is reported.
  api_settings_reset(get("/api/settings/reset"));
  EXPECT_FALSE(Json::parse(api_settings(get("/api/settings")).body).contains("out_dir_problem"));
}

// The longest output folder Windows takes still leaves a result's deepest
// files within MAX_PATH, with at least 13 characters of a name in them: the
// arithmetic in folder_rules.h against the one that cuts the names.
TEST(OutFolderLength, TheLongestWindowsFolderLeavesRoomForEveryResult) {
  const PathLimits windows{255, 259, 247};
  // "C:\" is 3 characters, so out is exactly MAX_WINDOWS_OUT_FOLDER long.
  const std::string out = "C:\\" + std::string(MAX_WINDOWS_OUT_FOLDER - 3, 'a');
  const std::string name(60, 'n');
  const std::string stamp = "250101-120000_";
  for (const char* word : {"", "_三面図", "_表情シート", "_別の場面", "_手直し"}) {
    // Each word a result folder name may carry is tried with the same 14-character stamp; at least
    // 13 characters of the 60-character name must survive.
    const std::string kept = fit_name(name, {utf8_path(out), stamp, word, RESULT_FOLDER_BELOW}, windows);
    EXPECT_GE(kept.size(), 13u) << word;
  }
  // A cast folder under the longest folder must still leave 13 name characters for a numbered
  // picture, and the folder plus RESULT_FOLDER_BELOW must fit path_units.
  const fs::path cast = utf8_path(out) / utf8_path("250101-120000_キャスト7人_1000");
  EXPECT_GE(fit_name(name, {cast, "07_", ".png"}, windows).size(), 13u);
  EXPECT_LE(utf16_length(path_utf8(cast)) + RESULT_FOLDER_BELOW, windows.path_units);
}

TEST_F(SettingsTest, RewriteKeepsOtherKeysInOrder) {
  const std::string target = path_utf8(elsewhere_.path() / "新しい");
  // An existing out_dir keeps its place, and other keys keep their order and nesting; a missing
  // one is appended. A broken file, an array or bytes that are not UTF-8 are replaced by an object
  // holding out_dir alone, written with two-space indentation.
  struct Case {
    std::string before, after;
  } cases[] = {
      {R"({"a": 1, "out_dir": "/old", "z": {"k": [true, null]}, "e": []})",
       "{\n  \"a\": 1,\n  \"out_dir\": \"" + target +
           "\",\n  \"z\": {\n    \"k\": [\n      true,\n      null\n    ]\n  },\n  \"e\": []\n}"},
      {R"({"b": "ミルネ"})", "{\n  \"b\": \"ミルネ\",\n  \"out_dir\": \"" + target + "\"\n}"},
      {"{broken", "{\n  \"out_dir\": \"" + target + "\"\n}"},
      {"[1, 2]", "{\n  \"out_dir\": \"" + target + "\"\n}"},
      {"{\"out_dir\": \"\xff\xfe\"}", "{\n  \"out_dir\": \"" + target + "\"\n}"},
  };
  for (const auto& c : cases) {
    spit(settings_path(), c.before);
    // The trailing slash is dropped from both the returned and the stored folder.
    EXPECT_EQ(set_out_root(target + "/"), utf8_path(target));
    EXPECT_EQ(testing::slurp(settings_path()), c.after) << c.before;
  }
}

TEST_F(SettingsTest, DamagedSettingsReadAsEmpty) {
  // Empty, broken, non-object and non-UTF-8 files all read as an empty object, so out_root falls
  // back to the default.
  for (const char* text : {"", "{broken", "[1]", "\"text\"", "{\"out_dir\": \"\xc3\x28\"}"}) {
    spit(settings_path(), text);
    EXPECT_EQ(load_settings(), Json::object()) << text;
    EXPECT_EQ(out_root(), default_out()) << text;
  }
}

TEST_F(SettingsTest, RelativePathIsRefusedAndChangesNothing) {
  spit(settings_path(), R"({"x": 1})");
  // An empty path and a tilde followed by a name are refused with the same message as a relative
  // one.
  for (const char* rel : {"relative/folder", "", "~other/x"}) {
    try {
      set_out_root(rel);
      ADD_FAILURE() << rel;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "保存先はフルパスで指定してください");
    }
  }
  // The refusals left settings.json, the used roots and the working folder untouched.
  EXPECT_EQ(testing::slurp(settings_path()), R"({"x": 1})");
  EXPECT_FALSE(inside_roots(fs::current_path() / "relative/folder"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
}

TEST_F(SettingsTest, ResetWritesTheDefaultFolder) {
  spit(settings_path(), R"({"out_dir": "/somewhere/else", "k": 2})");
  // Reset stores the default folder in place of out_dir and keeps the other key after it.
  const HttpReply reply = api_settings_reset(get("/api/settings/reset"));
  const std::string d = path_utf8(default_out());
  EXPECT_EQ(reply.body, R"({"out_dir": ")" + d + R"("})");
  EXPECT_EQ(testing::slurp(settings_path()), "{\n  \"out_dir\": \"" + d + "\",\n  \"k\": 2\n}");
}

// A typed folder is checked and stored as a chosen one; a refusal is a 400
// with the chooser's prefix and changes nothing.
TEST_F(SettingsTest, TypedFolderIsCheckedLikeAChosenOne) {
  auto set = [](const std::string& body) {
    HttpRequest r = get("/api/settings/set");
    r.method = "POST";
    r.body = body;
    return api_settings_set(r);
  };
  const fs::path wanted = elsewhere_.path() / utf8_path("新しい保存先") / "x";
  // Spaces around the path are trimmed before the folder rules see it; the parent folder, which
  // does not exist yet, is made too.
  HttpReply reply = set(Json({{"path", "  " + path_utf8(wanted) + "  "}}).dump());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Json::parse(reply.body)["out_dir"], path_utf8(wanted));
  EXPECT_TRUE(fs::is_directory(wanted));
  EXPECT_TRUE(inside_roots(wanted));
  EXPECT_EQ(Json::parse(testing::slurp(settings_path()))["out_dir"], path_utf8(wanted));

  const std::string before = testing::slurp(settings_path());
  // The NUL case builds its string with an explicit length of 4, since a literal alone would end
  // at the NUL; the newline is refused by the same control-character rule.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"path": "relative/x"})", "保存先を変えられませんでした：保存先はフルパスで指定してください"},
      {R"({"path": "   "})", "保存先を変えられませんでした：保存先のフォルダを入力してください"},
      {"", "保存先を変えられませんでした：保存先のフォルダを入力してください"},
      {Json({{"path", path_utf8(elsewhere_.path()) + std::string("/a\0b", 4)}}).dump(),
       "保存先を変えられませんでした：フォルダの名前に使えない文字（改行などの制御文字）が入っています。フォルダを選び直してください"},
      {Json({{"path", path_utf8(elsewhere_.path()) + "/a\nb"}}).dump(),
       "保存先を変えられませんでした：フォルダの名前に使えない文字（改行などの制御文字）が入っています。フォルダを選び直してください"},
  };
  for (const auto& [body, message] : refused) {
    reply = set(body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(Json::parse(reply.body)["error"], message) << body;
  }
  spit(elsewhere_.path() / "file", "x");  // a file where the folder should go
  // A file where a parent should be gives a 400 whose message does not contain the library's
  // "filesystem error" text.
  reply = set(Json({{"path", path_utf8(elsewhere_.path() / "file" / "sub")}}).dump());
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(Json::parse(reply.body)["error"].get<std::string>().find("filesystem error"), std::string::npos);
  EXPECT_EQ(testing::slurp(settings_path()), before);
}

// A folder that is there but takes no file is refused when it is set, with
// the reason, and changes nothing; a usable one keeps no trace of the try.
TEST_F(SettingsTest, AFolderThatTakesNoFileIsRefusedWhenSet) {
  const fs::path usable = elsewhere_.path() / "usable";
  // Makes a usable folder the current root first, which the refused /proc/1 must not replace.
  set_out_root(path_utf8(usable));
  EXPECT_TRUE(fs::is_empty(usable)) << "the probe file is removed";
  // /proc/1 is a folder that exists but takes no file; where there is none, the test ends after
  // the usable case.
  if (testing::on_windows() || !fs::is_directory("/proc/1")) GTEST_SKIP() << "no /proc here";
  const std::string before = testing::slurp(settings_path());
  HttpRequest r = get("/api/settings/set");
  r.method = "POST";
  r.body = R"({"path": "/proc/1"})";
  const HttpReply reply = api_settings_set(r);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(Json::parse(reply.body)["error"].get<std::string>().rfind(
                "保存先を変えられませんでした：このフォルダにはファイルを書き込めません：/proc/1（", 0),
            0u)
      << reply.body;
  EXPECT_EQ(testing::slurp(settings_path()), before);
  EXPECT_EQ(out_root(), usable);
}

TEST_F(SettingsTest, InsideRootsComparesWholeComponents) {
  const fs::path root = elsewhere_.path() / "a" / "b";
  // Roots are compared by whole components after full_path: a/bc is not under a/b, ".." is
  // resolved before comparing, and the parent a is not inside.
  set_out_root(path_utf8(root));
  fs::create_directories(elsewhere_.path() / "a" / "bc");
  EXPECT_TRUE(inside_roots(root));
  EXPECT_TRUE(inside_roots(root / "x" / "not-yet.png"));
  EXPECT_TRUE(inside_roots(root / ".." / "b" / "y"));
  EXPECT_FALSE(inside_roots(elsewhere_.path() / "a" / "bc" / "y"));
  EXPECT_FALSE(inside_roots(elsewhere_.path() / "a"));
  EXPECT_FALSE(inside_roots(root / ".." / "bc"));
}

TEST_F(SettingsTest, FilesServesBelowEveryRootUsedInThisRun) {
  // The default root is the first one used in this run and stays servable after the second folder
  // is set.
  const fs::path first = out_root();
  spit(first / "250101-120000-ミク" / "recipe.json", "{}");
  spit(first / "画像 1.png", "png bytes");
  spit(elsewhere_.path() / "secret.txt", "secret");
  // Links to a file and to a folder outside the root, both to be refused.
  fs::create_symlink(elsewhere_.path() / "secret.txt", first / "link.png");
  fs::create_directories(first / "folder");
  fs::create_symlink(elsewhere_.path(), first / "away");
  set_out_root(path_utf8(elsewhere_.path() / "second"));

  // Only regular files reached without links, "." or ".." pieces, a NUL or an absolute path are
  // served; a folder and a missing name are 404, and "+" is not read as a space.
  const struct {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/files/250101-120000-%E3%83%9F%E3%82%AF/recipe.json", 200, "{}"},
      {"/files/%E7%94%BB%E5%83%8F%201.png", 200, "png bytes"},
      {"/files/%E7%94%BB%E5%83%8F+1.png", 404, ""},  // "+" stays "+"
      {"/files/../secret.txt", 404, ""},
      {"/files/%2e%2e/secret.txt", 404, ""},
      {"/files/" + path_utf8(elsewhere_.path() / "secret.txt"), 404, ""},
      {"/files/link.png", 404, ""},
      {"/files/away/secret.txt", 404, ""},
      {"/files/%E7%94%BB%E5%83%8F%201.png%00.txt", 404, ""},  // a NUL would cut the name short
      {"/files/folder/../%E7%94%BB%E5%83%8F%201.png", 404, ""},  // no ".." piece, even one that stays inside
      {"/files/folder", 404, ""},
      {"/files/missing.png", 404, ""},
  };
  for (const auto& c : cases) {
    const HttpReply reply = api_files(get(c.target));
    EXPECT_EQ(reply.status, c.status) << c.target;
    // Every served file is labelled image/png whatever its name, as recipe.json shows.
    if (c.status == 200) {
      EXPECT_EQ(reply.content_type, "image/png");
      EXPECT_EQ(sent_body(reply), c.body);
    } else {
      EXPECT_EQ(reply.body, R"({"error": "見つかりません"})") << c.target;
    }
  }
}

}  // namespace
}  // namespace mirune
