/*
 * Tests the POSIX side of the environment layer in the development build. It covers setup_path's
 * once-only PATH widening and its parts (the candidate list, login-shell parsing and the merge),
 * tool look-up, the ephemeral flag, child_env, the folders below SRC, and tilde expansion. HOME,
 * PATH and MIRUNE_EPHEMERAL are changed through ScopedEnv, which puts each one back when it goes
 * out of scope. setup_path is spent after its first call in a process, so only the first test sees
 * it widen PATH; later tests call it only to make sure it is spent.
 */
#include "platform/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using mirune::testing::TempDir;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // The old value is saved before the change; a null value unsets the variable for the span of the
  // test.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // A variable that was absent before is unset again, not left set to an empty value.
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  // Empty when the variable was not set at construction.
  std::optional<std::string> old_;
};

std::string str(const fs::path& p) { return path_utf8(p); }

// With executable false only owner read and write are set, so access(X_OK) fails and find_tool
// passes the file over.
void make_file(const fs::path& p, bool executable) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// Declared first: with every test in one process this is the first call of
// setup_path (CTest runs each test in a process of its own anyway).
TEST(SetupPath, KeepsExistingDirectoriesOnceAndRunsOnlyOnce) {
  TempDir home;
  const fs::path a = home.path() / "a", b = home.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  const fs::path nvm9 = home.path() / ".nvm/versions/node/v9.0.0/bin";
  const fs::path nvm22 = home.path() / ".nvm/versions/node/v22.1.0/bin";
  fs::create_directories(nvm9);
  fs::create_directories(nvm22);
  ScopedEnv h("HOME", str(home.path()).c_str());
  // PATH holds a twice, an empty entry (the "::"), a missing folder, and b. The merge must reduce
  // it to "a:b" ahead of every candidate.
  const std::string path = str(a) + ":" + str(a) + "::" + str(home.path() / "missing") + ":" + str(b);
  ScopedEnv p("PATH", path.c_str());

  // Several threads at once: a second caller waits for the first one's result.
  std::vector<std::thread> callers;
  // The four threads race on call_once, and each returns only after the single widening has
  // finished.
  for (int i = 0; i < 4; ++i) callers.emplace_back(setup_path);
  for (auto& t : callers) t.join();

  const std::string widened = std::getenv("PATH");
  const std::string expected_head = str(a) + ":" + str(b) + ":";
  EXPECT_EQ(widened.rfind(expected_head, 0), 0u) << widened;
  EXPECT_EQ(widened.find("missing"), std::string::npos);
  // Text order, not version order: v9 before v22.
  EXPECT_LT(widened.find(str(nvm9)), widened.find(str(nvm22))) << widened;

  ::setenv("PATH", "/changed/by/someone", 1);
  // PATH was changed after the widening, yet this call must leave it as it is because the once
  // flag is spent.
  setup_path();
  EXPECT_STREQ(std::getenv("PATH"), "/changed/by/someone");
}

TEST(SetupPath, MergeKeepsFirstOccurrenceOfExistingDirectories) {
  TempDir t;
  const std::string a = str(t.path() / "a"), b = str(t.path() / "b"), c = str(t.path() / "c");
  for (const auto& d : {a, b, c}) fs::create_directories(d);
  const std::string gone = str(t.path() / "gone");
  // Traced: a is kept, the second a is skipped, gone is dropped (no directory), and b is kept.
  // Among the candidates, b is already seen, c is kept, gone and a are already seen, and "" is
  // skipped, giving {a, b, c}.
  EXPECT_EQ(merge_path({a, a, gone, b}, {b, c, gone, a, ""}), (std::vector<std::string>{a, b, c}));
  EXPECT_TRUE(merge_path({gone}, {}).empty());
}

TEST(SetupPath, CandidatesFollowToolDirsThenNvmThenFnmInDescendingTextOrder) {
  TempDir home;
  ScopedEnv h("HOME", str(home.path()).c_str());
  for (const char* d : {".nvm/versions/node/v22.1.0/bin", ".nvm/versions/node/v9.0.0/bin",
                        ".nvm/versions/node/v18.0.0" /* no bin: no match */,
                        ".fnm/node-versions/v20.0.0/installation/bin"})
    fs::create_directories(home.path() / d);

  const auto c = path_candidates();
  // Off Windows TOOL_DIRS has six entries: four below home, then two system folders. On top come
  // three version folders, because v18.0.0 has no bin and does not match.
  ASSERT_EQ(c.size(), TOOL_DIRS().size() + 3);
  EXPECT_EQ(c[0], str(home.path() / ".local/bin"));
  EXPECT_EQ(c[4], "/opt/homebrew/bin");
  EXPECT_EQ(c[5], "/usr/local/bin");
  // In descending text order "v9…" comes before "v22…" because '9' > '2'.
  EXPECT_EQ(c[6], str(home.path() / ".nvm/versions/node/v9.0.0/bin"));
  EXPECT_EQ(c[7], str(home.path() / ".nvm/versions/node/v22.1.0/bin"));
  EXPECT_EQ(c[8], str(home.path() / ".fnm/node-versions/v20.0.0/installation/bin"));
}

TEST(SetupPath, LoginShellOutputCountsOnlyItsLastLine) {
  const struct {
    const char* output;
    std::vector<std::string> dirs;
  } cases[] = {
      {"/usr/bin:/bin\n", {"/usr/bin", "/bin"}},
      {"Welcome back!\nlast login: today\n/opt/x/bin::/usr/bin\n\n", {"/opt/x/bin", "/usr/bin"}},
      {"  \n\t", {}},
      {"", {}},
  };
  // Only the trimmed output's last line counts; empty pieces between colons are dropped.
  for (const auto& c : cases) EXPECT_EQ(login_shell_dirs(c.output), c.dirs) << c.output;
}

TEST(FindTool, SearchesPathForExecutableFilesOnly) {
  // Spending the flag here keeps find_tool's own call from adding tool folders to the PATH set
  // below.
  setup_path();  // spent: PATH below stays exactly as set
  TempDir t;
  make_file(t.path() / "bin1/codex", true);
  make_file(t.path() / "bin2/codex", true);
  make_file(t.path() / "bin1/agy", false);
  fs::create_directories(t.path() / "bin1/node");
  const std::string path = str(t.path() / "bin1") + ":" + str(t.path() / "bin2");
  ScopedEnv p("PATH", path.c_str());

  // codex exists in both folders, and the earlier PATH entry wins.
  EXPECT_EQ(find_tool("codex"), str(t.path() / "bin1/codex"));
  // agy is not executable and node is a directory, so neither counts.
  EXPECT_EQ(find_tool("agy"), std::nullopt);
  EXPECT_EQ(find_tool("node"), std::nullopt);

}

TEST(Ephemeral, DevelopmentRunFollowsTheVariable) {
  // In the packaged build an absent variable would mean true.
  ASSERT_FALSE(FROZEN);
  const struct {
    const char* value;
    bool expected;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"no", true}, {"false", true}};
  for (const auto& c : cases) {
    ScopedEnv e("MIRUNE_EPHEMERAL", c.value);
    EXPECT_EQ(ephemeral(), c.expected) << (c.value ? c.value : "(absent)");
  }
}

TEST(ChildEnv, CopiesTheEnvironmentWithoutChangingOurs) {
  // An explicit "0" counts as present, so child_env keeps it as given.
  ScopedEnv e("MIRUNE_EPHEMERAL", "0");
  ScopedEnv x("MIRUNE_TEST_VALUE", "a=b ミルネ");
  const Environment env = child_env();
  EXPECT_EQ(env.at("MIRUNE_EPHEMERAL"), "0");
  EXPECT_EQ(env.at("MIRUNE_TEST_VALUE"), "a=b ミルネ");
  // setup_path is already spent, so the copy matches this process's PATH.
  EXPECT_EQ(env.at("PATH"), std::getenv("PATH"));
  {
    ScopedEnv none("MIRUNE_EPHEMERAL", nullptr);
    // Only the packaged application adds MIRUNE_EPHEMERAL=1.
    EXPECT_EQ(child_env().count("MIRUNE_EPHEMERAL"), 0u);
  }
  EXPECT_EQ(hidden_window(), 0u);
}

TEST(Folders, DevelopmentRunKeepsSettingsAndResultsBelowSrc) {
  TempDir t;
  // The root is saved and put back with set_src so that later tests see the usual SRC again.
  const fs::path old = SRC();
  set_src(t.path());
  EXPECT_EQ(support_dir(), t.path() / "app");
  EXPECT_TRUE(fs::is_directory(t.path() / "app"));
  EXPECT_EQ(settings_file(), t.path() / "app" / "settings.json");
  EXPECT_EQ(default_out_dir(), t.path() / utf8_path("作ったキャラ"));
  // default_out_dir only names the folder; support_dir, by contrast, created its folder above.
  EXPECT_FALSE(fs::exists(default_out_dir()));
  set_src(old);
}

TEST(ExpandHome, ReplacesOnlyALeadingTilde) {
  // With HOME set, home_dir never falls back to the password database.
  ScopedEnv h("HOME", "/home/u");
  EXPECT_EQ(expand_home("~"), fs::path("/home/u"));
  EXPECT_EQ(expand_home("~/a/b"), fs::path("/home/u/a/b"));
  // A tilde followed by anything other than a separator, or a tilde in the middle of a path, is
  // left as plain text.
  EXPECT_EQ(expand_home("~other/a"), fs::path("~other/a"));
  EXPECT_EQ(expand_home("/x/~/y"), fs::path("/x/~/y"));
}

}  // namespace
}  // namespace mirune
