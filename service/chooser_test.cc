/*
 * Checks the AppleScript quoting, choose_folder run through a shell script that takes the place of
 * the dialog child, and the two folder endpoints against settings in a temporary tree. The script
 * is installed with set_chooser_for_testing and reset in TearDown, so each test starts with the
 * standard chooser. FolderEndpoints also puts an xdg-open script first on PATH; it writes the path
 * it was given to a file, and opened() polls for that file.
 */
#include "service/chooser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/env.h"
#include "service/settings.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using mirune::testing::TempDir;

// A POSIX shell script made executable with mode 0755, so that it can be started directly as a
// program.
void write_script(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  ::chmod(p.c_str(), 0755);
}

// Each backslash and double quote is escaped and nothing else changes. A trailing backslash is
// doubled, so it cannot escape the closing quote, and a name that tries to close the string and
// append a shell command stays inside one literal.
TEST(AppleScriptLiteral, NoFolderNameCanLeaveTheString) {
  struct Case {
    std::string name;
    std::string literal;
  };
  const Case cases[] = {
      {"/Users/a/作ったキャラ", R"("/Users/a/作ったキャラ")"},
      {R"(/tmp/say "hi")", R"("/tmp/say \"hi\"")"},
      {R"(/tmp/back\slash)", R"("/tmp/back\\slash")"},
      {R"(/tmp/end\)", R"("/tmp/end\\")"},
      {R"(/tmp/\")", R"("/tmp/\\\"")"},
      {R"(/x" & (do shell script "touch /tmp/owned") & ")",
       R"("/x\" & (do shell script \"touch /tmp/owned\") & \"")"},
  };
  for (const Case& c : cases) EXPECT_EQ(applescript_literal(c.name), c.literal) << c.name;
}

// The prompt and the start folder go through the same quoting: /a "b"\c becomes "/a \"b\"\\c".
TEST(AppleScriptLiteral, ScriptOpensAtTheStartFolderWithThePrompt) {
  EXPECT_EQ(choose_folder_script(R"(/a "b"\c)"),
            "POSIX path of (choose folder with prompt \"キャラの保存先を選んでください\" "
            R"(default location (POSIX file "/a \"b\"\\c")))");
}

// The dialog child is replaced by a small script; it gets the same three
// arguments our own executable would.
class ChooseFolder : public ::testing::Test {
 protected:
  // An empty program restores this executable and the standard time-out; the 0 is then ignored.
  void TearDown() override { set_chooser_for_testing("", 0); }

  void use_chooser(const std::string& body, double timeout = 10) {
    const fs::path script = dir_.path() / "chooser";
    write_script(script, body);
    set_chooser_for_testing(script.string(), timeout);
  }

  TempDir dir_;
};

// Output made only of blank lines counts as a cancel. Otherwise the last non-blank line after
// trimming is the folder: earlier noise lines are dropped, a trailing slash stays, and trailing
// spaces and \r go.
TEST_F(ChooseFolder, ReadsTheLastLineOrCancel) {
  struct Case {
    std::string prints;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {R"(printf '\n')", std::nullopt},
      {R"(printf '  \n\n \t\n')", std::nullopt},
      {R"(printf '/tmp/キャラ\n')", "/tmp/キャラ"},
      {R"(printf 'Gtk-Message: noise\nmore\n/tmp/chosen dir/\n\n')", "/tmp/chosen dir/"},
      {R"(printf '/tmp/a  \r\n')", "/tmp/a"},
  };
  for (const Case& c : cases) {
    use_chooser(c.prints);
    EXPECT_EQ(choose_folder("/start"), c.result) << c.prints;
  }
}

TEST_F(ChooseFolder, PassesTheStartFolderAsOneArgument) {
  // $# printing 3 shows that the start folder arrives as one argument, with its quotes, $( ) and
  // trailing backslash untouched, so no shell reads it.
  use_chooser(R"(printf '%s|%s|%s|%s\n' "$#" "$1" "$2" "$3")");
  EXPECT_EQ(choose_folder(R"(/tmp/a "b" $(x) c\)"), R"(3|--run|choose_folder|/tmp/a "b" $(x) c\)");
}

// No output together with a failing status means the dialog never came up; the last stderr line
// goes into the message in parentheses.
TEST_F(ChooseFolder, DialogThatNeverOpenedIsAFailureNotACancel) {
  use_chooser("echo \"Can't open display: :99\" >&2; exit 1");
  try {
    choose_folder("/start");
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "フォルダを選ぶ画面を開けませんでした（Can't open display: :99）");
  }
  use_chooser("printf '\\n'; exit 3");  // a line end was written: the user cancelled
  EXPECT_EQ(choose_folder("/start"), std::nullopt);
}

// With a 0.5 s time-out, a 30 s script must be stopped and throw well within 5 s.
TEST_F(ChooseFolder, TimeOutKillsTheDialogAndFails) {
  use_chooser("sleep 30", 0.5);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(choose_folder("/start"), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// The two endpoints against real settings in a temporary development tree,
// with stand-ins for the dialog and for xdg-open.
class FolderEndpoints : public ChooseFolder {
 protected:
  // HOME is moved into the temporary tree, and set_src points at a src folder with app, so
  // init_settings builds its settings there. root_ is the output root it starts with.
  void SetUp() override {
    home_ = dir_.path() / "home";
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    set_src(dir_.path() / "src");
    fs::create_directories(dir_.path() / "src" / "app");
    init_settings();
    root_ = out_root();

    bin_ = dir_.path() / "bin";
    fs::create_directories(bin_);
    opened_ = dir_.path() / "opened";
    // The script writes to a .tmp file and then renames it, so opened() never reads a half-written
    // path.
    write_script(bin_ / "xdg-open", "printf '%s' \"$1\" > '" + opened_.string() + ".tmp' && mv '" +
                                        opened_.string() + ".tmp' '" + opened_.string() + "'");
    old_path_ = get_env("PATH").value_or("");
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ChooseFolder::TearDown();
  }

  static HttpRequest post(const std::string& target, const std::string& body) {
    return HttpRequest{"POST", target, {}, body};
  }

  // What the stand-in file manager was asked to open ("" when nothing).
  std::string opened() {
    // Waits up to 200 × 10 ms = 2 s for the opener, then removes the file so the next case starts
    // from nothing.
    for (int i = 0; i < 200 && !fs::exists(opened_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string text = fs::exists(opened_) ? testing::slurp(opened_) : "";
    fs::remove(opened_);
    return text;
  }

  fs::path home_, root_, bin_, opened_;
  std::string old_path_;
};

// A cancel answers with the unchanged root and cancelled true, and writes no settings file.
TEST_F(FolderEndpoints, CancelKeepsTheRootAndWritesNothing) {
  use_chooser(R"(printf '\n')");
  const HttpReply reply = api_settings_choose(post("/api/settings/choose", ""));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Json::parse(reply.body), Json({{"out_dir", root_.string()}, {"cancelled", true}}));
  EXPECT_FALSE(fs::exists(settings_file()));
}

// The chooser's last line, with its trailing slash dropped, becomes the root: the folder is
// created, saved in settings and returned by out_root.
TEST_F(FolderEndpoints, ChosenFolderBecomesTheRootWithoutTrailingSeparator) {
  const fs::path chosen = dir_.path() / "new root" / "キャラ";
  use_chooser("printf 'note\\n" + chosen.string() + "/\\n'");
  const HttpReply reply = api_settings_choose(post("/api/settings/choose", ""));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Json::parse(reply.body), Json({{"out_dir", chosen.string()}}));
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_EQ(load_settings().value("out_dir", ""), chosen.string());
  EXPECT_EQ(out_root(), chosen);
}

TEST_F(FolderEndpoints, FailuresAnswer400AndLeaveTheSettingsAlone) {
  fs::create_directories(dir_.path() / "file_parent");
  std::ofstream(dir_.path() / "file_parent" / "plain") << "x";
  struct Case {
    std::string chooser;
    double timeout;
    std::string error_start;
  };
  // A relative path, a folder under a plain file, a time-out and a chooser that exits 1 without
  // output each answer 400. Each error has text after the prefix, and no settings file is written.
  const Case cases[] = {
      {R"(printf 'relative/dir\n')", 10, "保存先を変えられませんでした：保存先はフルパスで指定してください"},
      {"printf '" + (dir_.path() / "file_parent" / "plain" / "sub").string() + "\\n'", 10,
       "保存先を変えられませんでした："},
      {"sleep 30", 0.5, "保存先を変えられませんでした："},
      {"exit 1", 10, "保存先を変えられませんでした：フォルダを選ぶ画面を開けませんでした"},
  };
  for (const Case& c : cases) {
    use_chooser(c.chooser, c.timeout);
    const HttpReply reply = api_settings_choose(post("/api/settings/choose", ""));
    EXPECT_EQ(reply.status, 400) << c.chooser;
    const std::string error = Json::parse(reply.body).value("error", "");
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("保存先を変えられませんでした：").size()) << error;
    EXPECT_FALSE(fs::exists(settings_file())) << c.chooser;
  }
  // A program that does not exist also answers 400.
  set_chooser_for_testing((dir_.path() / "no such program").string(), 10);
  EXPECT_EQ(api_settings_choose(post("/api/settings/choose", "")).status, 400);
}

TEST_F(FolderEndpoints, OpensOnlyFoldersInsideTheRootsOfThisRun) {
  const fs::path result = root_ / "240101-120000_あおい";
  fs::create_directories(result);
  std::ofstream(result / "1.png") << "png";

  // A second root chosen later: folders of the first stay openable.
  const fs::path second = dir_.path() / "second";
  use_chooser("printf '" + second.string() + "\\n'");
  ASSERT_EQ(api_settings_choose(post("/api/settings/choose", "")).status, 200);

  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  // A link inside the second root that points outside it must be refused, though its name lies
  // inside a root.
  fs::create_symlink(outside, second / "link_out");

  struct Case {
    std::string body;
    std::string opened;  // "" for a refusal
  };
  // No path, "", null and 0 all fall back to the current root, which is now the second one. A path
  // with ./ and a trailing slash opens the resolved folder. A file, an outside folder, the link, a
  // .. escape, a missing folder and a relative path are all refused.
  const Case cases[] = {
      {"", second.string()},
      {R"({"path": ""})", second.string()},
      {R"({"path": null})", second.string()},
      {Json({{"path", result.string()}}).dump(), result.string()},
      {Json({{"path", root_.string() + "/./240101-120000_あおい/"}}).dump(), result.string()},
      {Json({{"path", (result / "1.png").string()}}).dump(), ""},
      {Json({{"path", outside.string()}}).dump(), ""},
      {Json({{"path", (second / "link_out").string()}}).dump(), ""},
      {Json({{"path", (root_ / ".." / "outside").string()}}).dump(), ""},
      {Json({{"path", (root_ / "missing").string()}}).dump(), ""},
      {R"({"path": "relative"})", ""},
      {R"({"path": 0})", second.string()},
  };
  for (const Case& c : cases) {
    const HttpReply reply = api_open(post("/api/open", c.body));
    if (c.opened.empty()) {
      EXPECT_EQ(reply.status, 400) << c.body;
      EXPECT_EQ(Json::parse(reply.body), Json({{"error", "保存先の中のフォルダだけ開けます"}})) << c.body;
    } else {
      EXPECT_EQ(reply.status, 200) << c.body;
      EXPECT_EQ(Json::parse(reply.body), Json({{"ok", true}})) << c.body;
      EXPECT_EQ(opened(), c.opened) << c.body;
    }
  }
  // Refusals start no opener, so after a short wait the opener's file must still be absent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(opened_)) << "a refused folder was opened";
}

// Bodies that are not a JSON object, cannot be parsed, or hold a path that is neither empty nor
// text throw instead of answering; 5 throws here, while 0 above opened the root.
TEST_F(FolderEndpoints, OpenWithAMalformedBodyGetsNoReply) {
  EXPECT_ANY_THROW(api_open(post("/api/open", "[1]")));
  EXPECT_ANY_THROW(api_open(post("/api/open", "{bad")));
  EXPECT_ANY_THROW(api_open(post("/api/open", R"({"path": 5})")));
  EXPECT_ANY_THROW(api_open(post("/api/open", R"({"path": ["/"]})")));
}

}  // namespace
}  // namespace mirune
