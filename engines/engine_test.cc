// The engine registry and the engines' command-line entry.
#include "engines/engine.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/json.h"
#include "engines/codex.h"
#include "engines/engine_cli.h"
#include "engines/engine_test_support.h"
#include "engines/gemini.h"
#include "platform/env.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Each test runs with HOME, TMPDIR and the record folder under a fresh temporary root, and the
// engine variables listed in EngineSandbox are restored afterwards.
class Registry : public testing::EngineSandbox {};

TEST_F(Registry, TwoRowsInOrderAvailableWhenAnythingIsAtTheToolPath) {
  // A file that cannot run still counts; a missing one does not.
  const auto agy = home / "agy";
  // A plain text file at the agy path makes gemini available because engines() only checks that
  // something exists there; the missing codex path leaves codex unavailable and without a sign_in
  // field.
  std::ofstream(agy) << "not executable";
  set_codex_bin_for_testing((home / "no-codex").string());
  set_agy_bin_for_testing(agy.string());
  init_engines();
  EXPECT_EQ(dump_compact(engines()),
            "[{\"id\": \"codex\", \"ja\": \"ChatGPT（Codex）\", \"max_refs\": 99, \"available\": false}, "
            "{\"id\": \"gemini\", \"ja\": \"Gemini（Antigravity）\", \"max_refs\": 3, \"available\": true}]");
  // The row keeps the path set for testing as its bin.
  EXPECT_EQ(ENGINES()[0].bin, (home / "no-codex").string());

  // gen_for matches ids exactly and otherwise falls back to the first row, so an empty, unknown or
  // differently cased id gives codex.
  for (const auto& [asked, want] : std::vector<std::pair<std::string, std::string>>{
           {"gemini", "gemini"}, {"codex", "codex"}, {"", "codex"}, {"xyz", "codex"}, {"Gemini", "codex"}}) {
    EXPECT_EQ(gen_for(asked).id, want) << asked;
  }
}

// The page warns of a sign-in that cannot draw before a job fails; the
// sign-in is read from the files alone, and the key never leaves them.
TEST_F(Registry, TheCodexRowSaysHowCodexIsSignedIn) {
  // The codex row needs something at its bin to be available, or no sign_in field appears at all.
  set_codex_bin_for_testing((testing::stand_ins_dir() / "codex").string());
  init_engines();
  const auto auth = home / ".codex" / "auth.json";
  fs::create_directories(auth.parent_path());
  for (const auto& [file, want] : std::vector<std::pair<std::string, std::string>>{
           {R"({"auth_mode": "apikey", "OPENAI_API_KEY": "sk-secret"})", "api_key"},
           {R"({"auth_mode": "chatgpt", "tokens": {"id_token": "t"}})", "chatgpt"},
           {"", "unknown"}}) {
    // The empty case removes auth.json and expects "unknown"; every pass also checks that the key
    // text never shows in the rows and that the gemini row has no sign_in.
    if (file.empty()) fs::remove(auth);
    else std::ofstream(auth) << file;
    const Json rows = engines();
    EXPECT_EQ(rows[0]["sign_in"], want) << file;
    EXPECT_EQ(rows.dump().find("sk-secret"), std::string::npos);
    EXPECT_FALSE(rows[1].contains("sign_in"));
  }
  ::setenv("CODEX_API_KEY", "sk-other", 1);
  // auth.json is gone at this point, so the environment key alone gives "api_key"; the sandbox's
  // TearDown unsets CODEX_API_KEY again.
  EXPECT_EQ(engines()[0]["sign_in"], "api_key");
  EXPECT_TRUE(runs("codex").empty()) << "the row never runs the tool";
}

TEST_F(Registry, RowsDrawThroughTheirEngines) {
  set_codex_bin_for_testing((testing::stand_ins_dir() / "codex").string());
  set_agy_bin_for_testing((testing::stand_ins_dir() / "agy").string());
  init_engines();
  for (const char* id : {"codex", "gemini"}) {
    const auto out = home / id / "a.png";
    // Each row's gen returns the path it was given and leaves a regular file there, with exactly
    // one recorded run per tool.
    EXPECT_EQ(gen_for(id).gen("p", out.string(), {}), out.string());
    EXPECT_TRUE(fs::is_regular_file(out)) << id;
  }
  EXPECT_EQ(runs("codex").size(), 1u);
  EXPECT_EQ(runs("agy").size(), 1u);
}

TEST_F(Registry, ToolStatusSaysWhereEachToolIsAndWhetherCodexCanRun) {
  const fs::path bin = home / "bin";
  fs::create_directories(bin);
  for (const char* name : {"codex", "node"}) {
    std::ofstream(bin / name) << "#!/bin/sh\n";
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  setup_path();  // spent: PATH below stays exactly as set
  // PATH is saved and restored by hand because EngineSandbox does not save it.
  const char* saved = std::getenv("PATH");
  const std::string saved_path = saved ? saved : "";
  ::setenv("PATH", bin.c_str(), 1);
  const Json ready = tool_status();
  // With node removed and codex still found, codex_ready turns false.
  fs::remove(bin / "node");
  const Json no_node = tool_status();
  ::setenv("PATH", saved_path.c_str(), 1);

  EXPECT_EQ(ready["codex"], (bin / "codex").string());
  EXPECT_TRUE(ready["agy"].is_null());
  EXPECT_EQ(ready["codex_ready"], true);
  EXPECT_TRUE(no_node["node"].is_null());
  EXPECT_EQ(no_node["codex_ready"], false);
}

class EngineCommandLine : public testing::EngineSandbox {
 protected:
  struct Run {
    int status;
    std::string out, err;
  };

  // The fake generate either throws or records the prompt and refs and returns out unchanged, so
  // any difference in the printed path comes from run_engine_cli itself.
  Run run(const std::vector<std::string>& args, bool elapsed = false, bool fail = false) {
    EngineCli cli{"mirune-test",
                  [this, fail](const std::string& prompt, const std::string& out, const std::vector<std::string>& refs) {
                    if (fail) throw std::runtime_error("生成に失敗: だめでした");
                    seen_prompt = prompt;
                    seen_refs = refs;
                    return out;
                  },
                  elapsed};
    CaptureStdout();
    CaptureStderr();
    const int status = run_engine_cli(cli, args);
    std::string out = GetCapturedStdout();
    return {status, out, GetCapturedStderr()};
  }

  std::string prompt_file() {
    const auto path = home / "prompt.txt";
    // Leading spaces and line breaks are there to show the prompt arrives byte for byte.
    std::ofstream(path) << "  a girl\nwith a hat\n";
    return path.string();
  }

  std::string seen_prompt;
  std::vector<std::string> seen_refs;
};

TEST_F(EngineCommandLine, DrawsAndPrintsTheNormalisedPath) {
  // "--ref b.png" and "--ref=a.png" sit on either side of --out; refs keep argument order, and the
  // "=" form works mid-list.
  const auto r = run({"--prompt-file", prompt_file(), "--ref", "b.png", "--out", "dir//./x.png", "--ref=a.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "dir/x.png\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(seen_prompt, "  a girl\nwith a hat\n");
  EXPECT_EQ(seen_refs, (std::vector<std::string>{"b.png", "a.png"}));

  const auto g = run({"--prompt-file", prompt_file(), "--out", "y.png"}, true);
  // The fake generate returns at once, so the elapsed seconds round to 0.
  EXPECT_EQ(g.out, "y.png 0秒\n");
  // 41.5 rounds up to 42 and 42.5 down to 42: ties go to the even number.
  EXPECT_EQ(elapsed_line("y.png", 41.5), "y.png 42秒");
  EXPECT_EQ(elapsed_line("y.png", 42.5), "y.png 42秒");
}

TEST_F(EngineCommandLine, UsageErrorsAndFailures) {
  // No arguments, no --prompt-file, no --out, --out without a value, and an unknown option: each
  // must return 2 with the usage line first on stderr.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--out", "x.png"}, {"--prompt-file", "p.txt"}, {"--prompt-file", "p.txt", "--out"},
           {"--prompt-file", "p.txt", "--out", "x.png", "--size", "9"}}) {
    const auto r = run(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err.rfind("usage: mirune-test ", 0), 0u) << r.err;
  }
  // A throwing generate gives status 1, nothing on stdout and its message alone on stderr.
  const auto failed = run({"--prompt-file", prompt_file(), "--out", "x.png"}, false, true);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "生成に失敗: だめでした\n");

  // A missing prompt file fails inside the try, so it is status 1 rather than a usage error, and
  // the message must name the file.
  const auto missing = run({"--prompt-file", (home / "none.txt").string(), "--out", "x.png"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.txt"), std::string::npos);
}

}  // namespace
}  // namespace mirune
