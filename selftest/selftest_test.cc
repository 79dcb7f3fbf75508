/*
 * Tests the installation self-test at three levels: check()'s OK and NG line format and
 * failure-kind names, whole run() passes over a linked copy of the shipped data or over small stub
 * trees, and test_selection. A global environment fixes HOME, PATH and TMPDIR before any test
 * runs. The SelftestRun fixture points the resource root at a tree with set_src, captures stdout
 * around run(), and then reads LINES(). Tests that change PATH, CODEX_HOME or the current folder
 * put them back, and TearDown clears the report variable and restores the source root so one test
 * cannot leak into the next.
 */
#include "selftest/selftest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "platform/env.h"
#include "recipe/catalog.h"
#include "recipe/prompt.h"
#include "tests/testing/testing.h"

namespace mirune::selftest {
namespace {

namespace fs = std::filesystem;
using mirune::testing::TempDir;

// Every test runs with a scratch HOME and a PATH on which no outside tool
// lies, fixed before the first tool look-up widens PATH, and a scratch
// temporary folder, so that what a run leaves there can be seen.
class ScratchHome : public ::testing::Environment {
 public:
  // PATH names only the empty bin folder, so codex, agy and node are not found unless a test
  // widens PATH. Unsetting MIRUNE_SELFTEST_OUT means a run writes a report file only when a test
  // asks for one.
  void SetUp() override {
    for (const char* sub : {"home", "bin", "tmp"}) fs::create_directories(dir_.path() / sub);
    ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
    ::setenv("PATH", (dir_.path() / "bin").c_str(), 1);
    ::setenv("TMPDIR", (dir_.path() / "tmp").c_str(), 1);
    ::unsetenv("MIRUNE_SELFTEST_OUT");
  }

 private:
  TempDir dir_;
};
// The call runs during static initialisation; the pointer is kept only so that it runs, and gtest
// owns the environment from then on.
const auto* const scratch_home = ::testing::AddGlobalTestEnvironment(new ScratchHome);

// Parent folders are made first so nested names such as app/static/thumbs/deeper/t_99.jpg work.
// Each file gets one byte.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Every line ends with a newline, the last included, matching what say() prints; {"a","b"} gives
// "a\nb\n".
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The order matters: the missing-file message names files in this order, and tests pick entries by
// index.
const std::vector<std::string> DATA_FILES = {
    "character_catalog.yaml", "app/styles.yaml", "app/static/index.html", "app/refs/eyes_C_bw.png",
    "fonts/GenEiAntiqueNv6-M.ttf", "fonts/Symbola_hint.ttf"};

TEST(SelftestCheck, OkAndNgLines) {
  struct Case {
    std::function<std::string()> fn;
    bool passed;
    std::string line;
  };
  // An empty detail drops the "：" separator. Json::parse("{") throws the JSON library's error,
  // shown as JsonError, and throwing 42 (not a std::exception) shows as UnknownError.
  const Case cases[] = {
      {[] { return "見本画像 52枚"; }, true, "  OK  名前：見本画像 52枚"},
      {[] { return ""; }, true, "  OK  名前"},
      {[]() -> std::string { throw MissingFile("同梱が足りない: a・b"); }, false,
       "  NG  名前：MissingFile: 同梱が足りない: a・b"},
      {[]() -> std::string { throw BadValue("male のプロンプトが組み立てられない"); }, false,
       "  NG  名前：BadValue: male のプロンプトが組み立てられない"},
      {[]() -> std::string { throw std::runtime_error("サーバーを起動できない"); }, false,
       "  NG  名前：RuntimeError: サーバーを起動できない"},
      {[]() -> std::string { return Json::parse("{").dump(); }, false, "  NG  名前：JsonError: "},
      {[]() -> std::string { throw fs::filesystem_error("x", std::make_error_code(std::errc::io_error)); },
       false, "  NG  名前：FileSystemError: "},
      {[]() -> std::string { throw 42; }, false, "  NG  名前：UnknownError: "},
  };
  for (const Case& c : cases) {
    LINES().clear();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(check("名前", c.fn), c.passed) << c.line;
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(LINES().size(), 1u);
    // rfind(x, 0) == 0 is a starts-with test, so messages the libraries write after the kind need
    // not match.
    EXPECT_EQ(LINES()[0].rfind(c.line, 0), 0u) << LINES()[0];
    // The line is printed exactly once, with its line end.
    EXPECT_EQ(printed, LINES()[0] + "\n");
  }
}

// Runs the self-test on a resource tree, capturing what it prints.
class SelftestRun : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("MIRUNE_SELFTEST_OUT");
    set_src(mirune::testing::source_dir());
  }

  // The data files that ship, linked into a scratch tree (the development
  // run writes its settings below the resource root).
  fs::path shipped_tree() {
    // Links rather than copies: the data read is the source's, while anything written below the
    // root lands in scratch.
    const fs::path root = dir_.path() / "shipped";
    const fs::path source = mirune::testing::source_dir();
    fs::create_directories(root / "app");
    fs::create_symlink(source / "character_catalog.yaml", root / "character_catalog.yaml");
    fs::create_symlink(source / "app" / "styles.yaml", root / "app" / "styles.yaml");
    fs::create_directory_symlink(source / "app" / "static", root / "app" / "static");
    fs::create_directory_symlink(source / "app" / "refs", root / "app" / "refs");
    fs::create_directory_symlink(source / "fonts", root / "fonts");
    return root;
  }

  // A tree of empty stand-ins for the data files, with `thumbs` JPEG names.
  fs::path stub_tree(const std::vector<std::string>& files, int thumbs) {
    // The counter gives each stub tree its own folder, since one test can build several in a loop.
    const fs::path root = dir_.path() / ("stub" + std::to_string(trees_++));
    fs::create_directories(root / "app" / "static" / "thumbs");
    for (const std::string& f : files) touch(root / f);
    // Thumbnails are named t_1.jpg through t_N.jpg; thumbs = 0 leaves the folder empty.
    for (int i = 1; i <= thumbs; ++i) touch(root / "app/static/thumbs" / ("t_" + std::to_string(i) + ".jpg"));
    return root;
  }

  int run_on(const fs::path& root) {
    set_src(root);
    ::testing::internal::CaptureStdout();
    const int code = run();
    printed_ = ::testing::internal::GetCapturedStdout();
    return code;
  }

  std::string line_of(const std::string& check_name) const {
    for (const std::string& line : LINES()) {
      // A required check line is two spaces, a two-letter mark, two spaces and the name, so "  " +
      // name starts at index 4. Tool lines such as "  -- Codex" or "  OK Codex" have one space
      // there and never match. Returns "" when nothing matches.
      if (line.find("  " + check_name) == 4) return line;
    }
    return "";
  }

  TempDir dir_;
  std::string printed_;
  int trees_ = 0;
};

TEST_F(SelftestRun, PassesOnTheShippedResourcesWithoutOutsideTools) {
  const fs::path report = dir_.path() / "report.txt";
  ::setenv("MIRUNE_SELFTEST_OUT", report.c_str(), 1);
  // Only the top level of TMPDIR is compared, so an unchanged set means the run removed whatever
  // it made there.
  const auto temporary_entries = [] {
    std::set<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) entries.insert(entry.path());
    return entries;
  };
  const std::set<fs::path> before = temporary_entries();
  EXPECT_EQ(run_on(shipped_tree()), 0) << printed_;
  EXPECT_EQ(temporary_entries(), before) << "the self-test leaves nothing in the temporary folder";

  const std::vector<std::string>& lines = LINES();
  // Twelve lines: title, heading, five required checks, the optional heading, three tool lines and
  // the verdict. There is no sign-in line because codex is not found.
  ASSERT_EQ(lines.size(), 12u) << printed_;
  EXPECT_EQ(lines[0], "ミルネ 自己診断（開発版）");
  EXPECT_EQ(lines[1], "[必須]");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(  OK  部品の読み込み：stb_image [0-9.]+・yaml-cpp [0-9.]+)")))
      << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(  OK  同梱のデータ：見本画像 [0-9]+枚)"))) << lines[3];
  EXPECT_EQ(lines[4], "  OK  プロンプトの組み立て：female・male・mascot・キャスト");
  EXPECT_EQ(lines[5], "  OK  サーバーと画面：画面・見本画像・API");
  EXPECT_EQ(lines[6], "  OK  並び画像：並び画像（日本語の名前入り）");
  EXPECT_EQ(lines[7], "[あれば使えるもの（無くても合格。画像づくりにはどちらかが要る）]");
  EXPECT_EQ(lines[8], "  -- Codex（ChatGPT）：見つからない");
  EXPECT_EQ(lines[9], "  -- agy（Gemini）：見つからない");
  EXPECT_EQ(lines[10], "  -- Node.js：見つからない（Codex を動かすのに要る）");
  EXPECT_EQ(lines[11], "SELFTEST: PASS");

  EXPECT_EQ(printed_, joined(lines));
  EXPECT_EQ(testing::slurp(report), joined(lines));  // last line "SELFTEST: PASS" and a line end
}

// A folder as the report path makes the write fail, yet every check still passes and the verdict
// line is still printed; only the exit code and stderr show the failure.
TEST_F(SelftestRun, ReportFileThatCannotBeWrittenFailsAfterTheWholeReport) {
  ::setenv("MIRUNE_SELFTEST_OUT", dir_.path().c_str(), 1);  // a folder, not a file
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_on(shipped_tree()), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(LINES().back(), "SELFTEST: PASS");
  EXPECT_EQ(printed_, joined(LINES()));
}

TEST_F(SelftestRun, MissingDataFilesAreNamedInOrderAndLaterChecksStillRun) {
  // styles and font missing, thumbnails too: only the missing files are named.
  const fs::path root = stub_tree({DATA_FILES[0], DATA_FILES[2], DATA_FILES[3]}, 0);
  const fs::path report = dir_.path() / "report.txt";
  ::setenv("MIRUNE_SELFTEST_OUT", report.c_str(), 1);
  EXPECT_EQ(run_on(root), 1);

  EXPECT_EQ(line_of("同梱のデータ"),
            "  NG  同梱のデータ：MissingFile: 同梱が足りない: app/styles.yaml・fonts/GenEiAntiqueNv6-M.ttf・"
            "fonts/Symbola_hint.ttf");
  // Every later check ran and reported; the tool lines and the verdict follow.
  EXPECT_EQ(line_of("プロンプトの組み立て").rfind("  NG  プロンプトの組み立て：", 0), 0u);
  EXPECT_EQ(line_of("サーバーと画面").rfind("  NG  サーバーと画面：", 0), 0u);
  EXPECT_EQ(line_of("並び画像").rfind("  NG  並び画像：", 0), 0u);
  // Still twelve lines: a failed check does not stop the later ones.
  EXPECT_EQ(LINES().size(), 12u);
  EXPECT_EQ(LINES().back(), "SELFTEST: FAIL");
  EXPECT_EQ(testing::slurp(report), joined(LINES()));
}

TEST_F(SelftestRun, CountsOnlyJpegFilesDirectlyInTheThumbnailFolder) {
  struct Case {
    int thumbs;
    std::string line;
  };
  // Fifty JPEG thumbnails is the threshold: 49 fails and shows the count, 50 passes.
  const Case cases[] = {
      {49, "  NG  同梱のデータ：MissingFile: 見本画像が少ない（49枚）"},
      {50, "  OK  同梱のデータ：見本画像 50枚"},
  };
  for (const Case& c : cases) {
    const fs::path root = stub_tree(DATA_FILES, c.thumbs);
    // Not counted: other extensions, sub-folders and a folder named like a JPEG.
    touch(root / "app/static/thumbs/extra.png");
    touch(root / "app/static/thumbs/extra.jpeg");
    touch(root / "app/static/thumbs/deeper/t_99.jpg");
    // With these extras present, case 50 still reports exactly 50, so none of them is counted.
    fs::create_directories(root / "app/static/thumbs/folder.jpg");
    run_on(root);
    EXPECT_EQ(line_of("同梱のデータ"), c.line);
  }
}

// The stub tree fails the required checks, so the exit code is 1 even though all three tools are
// found and listed with full paths. There are thirteen lines because the sign-in line appears only
// when codex is found.
TEST_F(SelftestRun, FoundToolsAreListedButDecideNothing) {
  const fs::path bin = dir_.path() / "tools";
  for (const char* tool : {"codex", "agy", "node"}) {
    touch(bin / tool);
    ::chmod((bin / tool).c_str(), 0755);
  }
  // PATH is put back straight after the run so later tests keep seeing only the empty bin.
  const std::string old_path = get_env("PATH").value_or("");
  ::setenv("PATH", bin.c_str(), 1);
  const int code = run_on(stub_tree({}, 0));
  ::setenv("PATH", old_path.c_str(), 1);

  EXPECT_EQ(code, 1);
  const std::vector<std::string>& lines = LINES();
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[8], "  OK Codex（ChatGPT）：" + (bin / "codex").string());
  EXPECT_EQ(lines[9], "  OK agy（Gemini）：" + (bin / "agy").string());
  EXPECT_EQ(lines[10], "  OK Node.js：" + (bin / "node").string());
  // An empty file cannot say how it is signed in.
  EXPECT_EQ(lines[11], "  -- Codex のサインイン：確かめられない（`codex login status` で確かめる）");
  EXPECT_EQ(lines[12], "SELFTEST: FAIL");
}

TEST_F(SelftestRun, TellsHowCodexIsSignedIn) {
  struct Case {
    std::string auth_json, standin_mode, line;
  };
  // An auth.json in CODEX_HOME decides on its own, whatever MIRUNE_STANDIN_CODEX says. Without
  // that file, the answer follows what the codex script in stand_ins_dir reports for that mode.
  const std::vector<Case> cases = {
      {R"({"auth_mode": "chatgpt", "tokens": {"id_token": "x"}})", "nologin", "  OK Codex のサインイン：ChatGPT"},
      {R"({"auth_mode": "apikey", "OPENAI_API_KEY": "sk-x"})", "",
       "  -- Codex のサインイン：API キー（画像づくりには ChatGPT でのサインインが要る。`codex login` で ChatGPT を選ぶ）"},
      {"", "apikey",
       "  -- Codex のサインイン：API キー（画像づくりには ChatGPT でのサインインが要る。`codex login` で ChatGPT を選ぶ）"},
      {"", "nologin", "  -- Codex のサインイン：なし（`codex login` で ChatGPT にサインインする）"},
      {"", "", "  OK Codex のサインイン：ChatGPT"},
  };
  const fs::path codex_home = dir_.path() / "codex-home";
  const std::string old_path = get_env("PATH").value_or("");
  // The stand-in is a bash script: it needs the system's folders too.
  ::setenv("PATH", (mirune::testing::stand_ins_dir().string() + ":/usr/bin:/bin").c_str(), 1);
  ::setenv("CODEX_HOME", codex_home.c_str(), 1);
  for (const Case& c : cases) {
    // The folder is made afresh for each case so an earlier case's auth.json cannot carry over.
    fs::remove_all(codex_home);
    fs::create_directories(codex_home);
    if (!c.auth_json.empty()) std::ofstream(codex_home / "auth.json") << c.auth_json;
    ::setenv("MIRUNE_STANDIN_CODEX", c.standin_mode.c_str(), 1);
    run_on(stub_tree({}, 0));
    std::string said;
    // The last matching line is kept; said stays "" when no sign-in line was printed.
    for (const std::string& line : LINES()) {
      if (line.find("Codex のサインイン") != std::string::npos) said = line;
    }
    EXPECT_EQ(said, c.line) << c.auth_json << " / " << c.standin_mode;
  }
  ::unsetenv("CODEX_HOME");
  ::unsetenv("MIRUNE_STANDIN_CODEX");
  ::setenv("PATH", old_path.c_str(), 1);
}

// An empty MIRUNE_SELFTEST_OUT acts like an unset one: nothing appears in the working folder and
// nothing is written to stderr.
TEST_F(SelftestRun, EmptyReportVariableWritesNothing) {
  const fs::path cwd = dir_.path() / "cwd";
  fs::create_directories(cwd);
  const fs::path root = stub_tree({}, 0);
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  ::setenv("MIRUNE_SELFTEST_OUT", "", 1);
  ::testing::internal::CaptureStderr();
  run_on(root);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  fs::current_path(before);
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(fs::is_empty(cwd));
}

TEST(SelftestSelection, CarriesTheGenderAndOnlyTheRequiredParts) {
  // The recipe data must be loaded first, because the selection is built from the catalog's
  // required parts.
  load_recipe_data(mirune::testing::source_dir());
  const Json female = test_selection("female");
  const Json male = test_selection("male");
  // Three keys for female: gender, name and the one required part, style. Mascot gets no part at
  // all, only gender and name.
  EXPECT_EQ(female.size(), 3u) << female;
  EXPECT_EQ(female.value("gender", ""), "female");
  EXPECT_EQ(female.value("name", ""), "テスト");
  EXPECT_TRUE(female.contains("style")) << female;
  EXPECT_EQ(male.value("gender", ""), "male");
  EXPECT_EQ(male.at("style"), female.at("style"));
  EXPECT_EQ(test_selection("mascot"), Json({{"gender", "mascot"}, {"name", "テスト"}}));
  // The gender decides the prompt: three different ones.
  const std::string f = build(female).prompt, m = build(male).prompt;
  const std::string ma = build(test_selection("mascot")).prompt;
  // Only female against male and male against mascot are compared; female against mascot is not
  // checked.
  EXPECT_NE(f, m);
  EXPECT_NE(m, ma);
}

}  // namespace
}  // namespace mirune::selftest
