// The Codex engine against the stand-in codex tool (tests/stand_ins/codex)
// and small scripts that misbehave in one way each.
#include "engines/codex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "engines/codex_account.h"
#include "engines/codex_failure.h"
#include "engines/engine.h"
#include "engines/engine_test_support.h"
#include "platform/env.h"
#include "platform/local_time.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Fixture on top of EngineSandbox, which supplies the home, tmp and record folders and the runs,
// script, read and empty_folder helpers used below. Tests that swap the binary do so with
// set_codex_bin_for_testing after this set-up.
class CodexEngine : public testing::EngineSandbox {
 protected:
  void SetUp() override {
    EngineSandbox::SetUp();
    // The base set-up runs first so the sandbox exists. Then the engine is pointed at the codex
    // script in stand_ins_dir, so each test begins from that binary.
    set_codex_bin_for_testing((testing::stand_ins_dir() / "codex").string());
  }

  // The folder the engine searches for a run's pictures when CODEX_HOME is not set; the CODEX_HOME
  // test checks the other case.
  fs::path session_folder(const std::string& id) const { return home / ".codex" / "generated_images" / id; }

  // A file in a session folder, modified `age` seconds ago.
  fs::path image(const std::string& session, const std::string& name, int age = 0) {
    // The file holds its own name as content, so two files can be told apart by their bytes alone.
    const auto path = session_folder(session) / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << name;
    // Backdating sets the order the engine's "newest" fallback sees. For example, age 20 against
    // age 1 makes the age-1 file the newer one.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    return path;
  }

  // The `codex exec` runs recorded (the sign-in question is no attempt).
  int exec_runs() const {
    int count = 0;
    // Only invocations whose first argument is "exec" count, so other calls to the tool are left
    // out. The bool adds 0 or 1 to the count.
    for (const auto& argv : runs("codex")) count += argv.size() > 1 && argv[1] == "exec";
    return count;
  }

  // The session id that the stand-in wrote after the picture's bytes.
  static std::string session_of_picture(const std::string& bytes) {
    // The last occurrence is used so picture bytes that contain the marker earlier do not confuse
    // the search. The 13 skips the marker's own length, and 36 is the length of a session id such
    // as OWN. With no marker the result is "", which fails the size-36 asserts rather than
    // crashing.
    const auto at = bytes.rfind("stand-in run ");
    return at == std::string::npos ? "" : bytes.substr(at + 13, 36);
  }
};

// Two session ids in the 36-character form the log line carries. OWN plays the run's own session
// and OTHER some other run's.
constexpr char OWN[] = "11111111-1111-4111-8111-111111111111";
constexpr char OTHER[] = "22222222-2222-4222-8222-222222222222";

// Builds the tool output that _own_image scans for its "session id:" line.
std::string log_of(const std::string& session) { return "OpenAI Codex\nsession id: " + std::string(session) + "\n"; }

TEST_F(CodexEngine, RequestTextAndCommandLine) {
  // Spaces, line breaks and the ideographic space U+3000 are trimmed from both ends. The fixed
  // instruction follows after one blank line.
  EXPECT_EQ(codex::request_text(" \n a girl \u3000\n"),
            "a girl\n\nGenerate exactly one image with the image generation tool. Reply with only one line: "
            "`1: <absolute path of the saved image>`");
  const std::string bin = CODEX();
  // false runs first because the variable is set and never unset inside the loop. The reverse
  // order would make both passes ephemeral.
  for (const bool eph : {false, true}) {
    if (eph) ::setenv("MIRUNE_EPHEMERAL", "1", 1);
    std::vector<std::string> expected = {bin, "exec", "--skip-git-repo-check", "-s", "read-only"};
    // --ephemeral sits right after "read-only" and before --enable, and appears only while
    // MIRUNE_EPHEMERAL is set.
    if (eph) expected.push_back("--ephemeral");
    for (const char* a : {"--enable", "image_generation", "-o", "/t/last.txt", "-i", "/t/ref1.png", "-i",
                          "/t/ref2.jpg", "--", "-"}) {
      expected.push_back(a);
    }
    // Each reference gets its own -i, in the given order. The argument list always ends with "--"
    // and "-".
    EXPECT_EQ(codex::command("/t/last.txt", {"/t/ref1.png", "/t/ref2.jpg"}), expected) << "ephemeral " << eph;
  }
}

TEST_F(CodexEngine, OwnImageComesOnlyFromTheRunsSessionFolder) {
  const auto own_old = image(OWN, "call_old.png", 20);
  const auto own_new = image(OWN, "exec-new.webp", 1);
  // This file has age 0 and so is the newest, yet it still must not win the fallback.
  image(OWN, "nodot", 0);  // newest, but without a dot: never taken
  const auto other = image(OTHER, "call_x.png", 0);
  struct Case {
    std::string name, log, reply;
    std::optional<fs::path> want;
    bool warns;
  };
  // The rule these cases pin down: an existing answer inside the run's own folder is taken as is.
  // Any other answer, or no answer, falls back to the newest dotted file there, here own_new. An
  // answer outside the folder or one that does not exist also warns. With no session id the result
  // is nullopt, and with two ids the first one names the folder, which is why OTHER's call_x.png
  // wins.
  const std::vector<Case> cases = {
      {"answer inside own folder", log_of(OWN), "1: " + own_old.string(), own_old, false},
      {"answer of another run", log_of(OWN), "1: " + other.string(), own_new, true},
      {"answer that does not exist", log_of(OWN), "1: " + (session_folder(OWN) / "gone.png").string(), own_new, true},
      {"upper-case extension is no answer", log_of(OWN), "1: " + own_old.string().substr(0, own_old.string().size() - 3) + "PNG",
       own_new, false},
      {"no reply", log_of(OWN), "", own_new, false},
      {"no session id", "no id here", "1: " + own_old.string(), std::nullopt, false},
      {"first of two session ids", log_of(OTHER) + log_of(OWN), "", other, false},
      {"own folder missing", log_of("33333333-3333-4333-8333-333333333333"), "1: " + other.string(), std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    // Stderr is captured per case so a warning from one case cannot satisfy or spoil the next.
    CaptureStderr();
    const auto got = codex::_own_image(c.log, c.reply);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(got, c.want) << c.name;
    // Only the presence of the "another run's picture" note is checked, not its full wording.
    EXPECT_EQ(err.find("  答えのパスが別の実行の画像でした（") != std::string::npos, c.warns) << c.name << ": " << err;
  }
}

TEST_F(CodexEngine, AnswerThroughALinkToTheOwnFolderIsAccepted) {
  const auto own = image(OWN, "call_a.png", 5);
  // call_b.png is newer, so getting call_a back proves the answer was accepted rather than reached
  // through the fallback.
  image(OWN, "call_b.png", 0);
  fs::create_directory_symlink(session_folder(OWN), home / "link");
  // The accepted path comes back as written, through the link, not resolved to the real folder.
  EXPECT_EQ(codex::_own_image(log_of(OWN), "1: " + (home / "link" / "call_a.png").string()),
            home / "link" / "call_a.png");
  EXPECT_TRUE(fs::exists(own));
}

TEST_F(CodexEngine, DrawsWithReferencesWhosePathsTheToolWouldMisread) {
  // A comma splits an -i value and a "-" after -i is one more image for the
  // real tool; the copies and the "--" keep both harmless.
  const auto refs_dir = home / "キャスト";
  fs::create_directories(refs_dir);
  std::ofstream(refs_dir / "a,b.PNG") << "a";
  std::ofstream(refs_dir / "c") << "c";
  // The result's parent folders do not exist yet and its name is not ASCII. The call must still
  // write the file, because it is read below.
  const auto out = home / "result" / "deep" / "候補1.png";
  CaptureStderr();
  EXPECT_EQ(codex::generate(" a girl ", out.string(), {(refs_dir / "a,b.PNG").string(), (refs_dir / "c").string()}),
            out.string());
  // Empty stderr means the run needed no retry and raised no warning.
  EXPECT_EQ(GetCapturedStderr(), "");

  const auto calls = runs("codex");
  ASSERT_EQ(calls.size(), 1u);
  const auto& argv = calls[0];
  ASSERT_GE(argv.size(), 8u);
  // Counting from the end, the argument list is: reply file at -7, "-i" at -6, first copy at -5,
  // "-i" at -4, second copy at -3, "--" at -2 and "-" at -1. The first copy's extension comes out
  // in lower case as ".png". The extension-less reference stays without one as "ref2".
  EXPECT_EQ(fs::path(argv[argv.size() - 5]).filename(), "ref1.png");
  EXPECT_EQ(fs::path(argv[argv.size() - 3]).filename(), "ref2");
  EXPECT_EQ(std::vector<std::string>(argv.end() - 2, argv.end()), (std::vector<std::string>{"--", "-"}));
  EXPECT_EQ(fs::path(argv[argv.size() - 5]).parent_path(), fs::path(argv[argv.size() - 7]).parent_path())
      << "the copies sit beside the reply file";

  // Byte for byte the picture of this run's session folder, which stays.
  const std::string bytes = read(out);
  const auto session = session_of_picture(bytes);
  ASSERT_EQ(session.size(), 36u);
  ASSERT_TRUE(fs::is_directory(session_folder(session)));
  // directory_iterator yields just the first entry, which assumes the session folder holds the one
  // picture the run drew.
  EXPECT_EQ(read(fs::directory_iterator(session_folder(session))->path()), bytes);
  EXPECT_TRUE(empty_folder(tmp)) << "attempt folders are removed";
}

TEST_F(CodexEngine, EphemeralRunDeletesItsSessionFolderAndReplacesOut) {
  ::setenv("MIRUNE_EPHEMERAL", "1", 1);
  const auto out = home / "out.png";
  // The old content must be replaced by the new picture, not left in place or appended to.
  std::ofstream(out) << "old";
  codex::generate("p", out.string(), {});
  const auto session = session_of_picture(read(out));
  ASSERT_EQ(session.size(), 36u);
  // In ephemeral mode the picture is copied out first and then the session folder is deleted.
  EXPECT_FALSE(fs::exists(session_folder(session)));
  EXPECT_FALSE(fs::exists(home / ".codex" / "sessions")) << "an ephemeral run writes no log";
  ASSERT_EQ(runs("codex").size(), 1u);
  // Index 5 follows bin, exec, --skip-git-repo-check, -s and read-only at indexes 0 to 4.
  EXPECT_EQ(runs("codex")[0][5], "--ephemeral");
}

TEST_F(CodexEngine, FourCandidatesAnsweringEachOthersPathsKeepTheirOwnPictures) {
  ::setenv("MIRUNE_STANDIN_CODEX", "otherpath", 1);
  // pictures_drawn is read as a difference because other runs in the process may already have
  // raised it.
  const long long drawn_before = codex::pictures_drawn();
  CaptureStderr();
  std::vector<std::future<std::string>> candidates;
  for (int i = 1; i <= 4; ++i) {
    const auto out = (home / ("候補" + std::to_string(i) + ".png")).string();
    // The four calls run at the same time, so they share the generated_images folder while it is
    // being written.
    candidates.push_back(std::async(std::launch::async, [out] { return codex::generate("p", out, {}); }));
  }
  std::set<std::string> sessions;
  for (auto& c : candidates) {
    const std::string bytes = read(c.get());
    const auto session = session_of_picture(bytes);
    sessions.insert(session);
    ASSERT_TRUE(fs::is_directory(session_folder(session)));
    EXPECT_EQ(read(fs::directory_iterator(session_folder(session))->path()), bytes);
  }
  const std::string err = GetCapturedStderr();
  // Four distinct session ids show that no candidate got a neighbour's picture.
  EXPECT_EQ(sessions.size(), 4u);
  EXPECT_EQ(codex::pictures_drawn() - drawn_before, 4) << "each picture in place is counted once";
  EXPECT_NE(err.find("  答えのパスが別の実行の画像でした（"), std::string::npos);
  // The wrong answers trigger only the warning: the fallback finds the picture, so no attempt is
  // retried.
  EXPECT_EQ(err.find("再試行"), std::string::npos);
}

TEST_F(CodexEngine, FailuresShowTheToolsReasonAndCauseAndRetryOnlyWhatMayClear) {
  // attempts is the number of exec runs expected. It is 3 for causes that may clear on their own
  // (no_image, disconnected, tool_error) and 1 for the rest. note_text is the start of the quoted
  // reason in each 再試行 note.
  struct Case {
    std::string name, mode_or_script;
    int attempts;
    std::string note_text, message, cause;
    bool message_is_start = false;  // the rest names a picture's path
  };
  // The script prints nothing and exits 1, so the reason is empty and the message ends right after
  // "生成に失敗: ".
  const std::string no_output = script("silent", "exit 1");
  // A reply file holding only a line break counts as missing: the output speaks.
  const std::string blank_reply =
      script("blank-reply", R"(while [ "$1" != -o ]; do shift; done; printf '\n' > "$2"; echo noise)");
  const std::string odd_error = script("odd-error", "echo 'ERROR: Reconnecting... 1/5' >&2; "
                                                    "echo 'ERROR: the tool broke oddly' >&2; echo 'at line 3' >&2; exit 1");
  // U+2019 is the curly apostrophe the tool itself prints.
  const std::string limit = "ERROR: You\u2019ve hit your usage limit. Try again later.";
  const std::vector<Case> cases = {
      {"no image", "noimage", 3, "'I could not generate an image this time.'",
       "生成に失敗: I could not generate an image this time.", "no_image"},
      {"not signed in", "nologin", 1, "'Error: Not logged in. Run `codex login` or set CODEX_API_KEY.'",
       "生成に失敗: Error: Not logged in. Run `codex login` or set CODEX_API_KEY.", "not_signed_in"},
      {"lapsed sign-in", "401", 1, "'ERROR: Your access token could not be refreshed",
       "生成に失敗: ERROR: Your access token could not be refreshed because your refresh token has expired. Please "
       "log out and sign in again.",
       "not_signed_in"},
      {"usage limit", "429", 1, "'" + limit + "'", "生成に失敗: " + limit, "usage_limit"},
      {"server error", "500", 1, "'ERROR: We\u2019re currently experiencing high demand",
       "生成に失敗: ERROR: We\u2019re currently experiencing high demand, which may cause temporary errors.",
       "service_busy"},
      {"cut stream", "cut", 3, "'ERROR: stream disconnected before completion",
       "生成に失敗: ERROR: stream disconnected before completion: Transport error: network error: error decoding "
       "response body",
       "disconnected"},
      {"unknown error line", odd_error, 3, "'ERROR: the tool broke oddly'", "生成に失敗: ERROR: the tool broke oddly",
       "tool_error"},
      {"no session line", "nosession", 1, "'Codex がセッションの番号を出さなかったため",
       "生成に失敗: Codex がセッションの番号を出さなかったため、この実行で描いた画像だと確かめられませんでした。Codex "
       "の答え: 1: ",
       "unconfirmed", true},
      {"no output at all", no_output, 3, "''）", "生成に失敗: ", "no_image"},
      {"blank reply", blank_reply, 3, "'noise\\n'）", "生成に失敗: noise\n", "no_image"},
  };
  const long long drawn_before = codex::pictures_drawn();
  for (const auto& c : cases) {
    const bool is_script = c.mode_or_script.find('/') != std::string::npos;
    set_codex_bin_for_testing(is_script ? c.mode_or_script : (testing::stand_ins_dir() / "codex").string());
    ::setenv("MIRUNE_STANDIN_CODEX", is_script ? "" : c.mode_or_script.c_str(), 1);
    // The record is wiped so runs("codex") counts only this case's calls.
    fs::remove_all(record);
    CaptureStderr();
    try {
      codex::generate("p", (home / "x.png").string(), {});
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const EngineError& e) {
      const std::string message = e.what();
      EXPECT_EQ(c.message_is_start ? message.substr(0, c.message.size()) : message, c.message) << c.name;
      EXPECT_EQ(e.cause(), c.cause) << c.name;
    }
    const std::string err = GetCapturedStderr();
    // One note is written per failed run, numbered from 1. None may appear numbered one past the
    // run count.
    for (int n = 1; n <= c.attempts; ++n) {
      const std::string note = "  再試行 " + std::to_string(n) + ": 画像を取れず（" + c.note_text;
      EXPECT_NE(err.find(note), std::string::npos) << c.name << ": " << err;
    }
    EXPECT_EQ(err.find("再試行 " + std::to_string(c.attempts + 1)), std::string::npos) << c.name << ": " << err;
    if (!is_script) {
      EXPECT_EQ(exec_runs(), c.attempts) << c.name;
    }
    // No failure may leave a picture at the result path.
    EXPECT_FALSE(fs::exists(home / "x.png")) << c.name;
  }
  // The "no session line" run drew a picture that was refused: not counted.
  EXPECT_EQ(codex::pictures_drawn(), drawn_before) << "a failed call counts no picture";
}

TEST_F(CodexEngine, NoImageToolWithoutAChatGptSignInIsToldOnceInJapanese) {
  struct Case {
    std::string name, mode, auth_json, api_key_env;
  };
  // The engine learns of an API-key sign-in in three ways: from auth.json, from CODEX_API_KEY, or,
  // with neither present, from the tool's own status answer.
  const std::vector<Case> cases = {
      {"api key in the auth file", "apikey", R"({"auth_mode": "apikey", "OPENAI_API_KEY": "sk-x"})", ""},
      {"api key in the environment", "apikey", "", "sk-env"},
      {"api key by the tool's own status", "apikey", "", ""},
  };
  for (const auto& c : cases) {
    ::setenv("MIRUNE_STANDIN_CODEX", c.mode.c_str(), 1);
    // The whole tool folder is removed so one case's auth.json does not carry into the next.
    fs::remove_all(home / ".codex");
    if (!c.auth_json.empty()) {
      fs::create_directories(home / ".codex");
      std::ofstream(home / ".codex" / "auth.json") << c.auth_json;
    }
    if (c.api_key_env.empty()) ::unsetenv("CODEX_API_KEY");
    else ::setenv("CODEX_API_KEY", c.api_key_env.c_str(), 1);
    fs::remove_all(record);
    CaptureStderr();
    try {
      codex::generate("p", (home / "x.png").string(), {});
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.cause(), "not_chatgpt") << c.name;
      const std::string message = e.what();
      // rfind with position 0 returns 0 only when the message starts with the text.
      EXPECT_EQ(message.rfind("生成に失敗: Codex が ChatGPT でサインインしていないため画像を作れません", 0), 0u) << message;
      EXPECT_NE(message.find("`codex login` で ChatGPT を選んで"), std::string::npos) << message;
      EXPECT_NE(message.find("Codex の答え: No image tool was offered to me."), std::string::npos) << message;
    }
    GetCapturedStderr();
    // The not_chatgpt cause is never retried: exactly one exec runs.
    EXPECT_EQ(exec_runs(), 1) << c.name;
  }
  ::unsetenv("CODEX_API_KEY");
}

TEST_F(CodexEngine, HonoursCodexHomeForImagesAndTheEphemeralCleanUp) {
  const auto elsewhere = home / "codex-state";
  ::setenv("CODEX_HOME", elsewhere.c_str(), 1);
  for (const bool eph : {false, true}) {
    if (eph) ::setenv("MIRUNE_EPHEMERAL", "1", 1);
    // std::to_string of the bool gives "0" or "1", so the two passes write out0.png and out1.png.
    const auto out = home / ("out" + std::to_string(eph) + ".png");
    CaptureStderr();
    EXPECT_EQ(codex::generate("p", out.string(), {}), out.string());
    EXPECT_EQ(GetCapturedStderr(), "") << "no note about another run's picture";
    const auto session = session_of_picture(read(out));
    ASSERT_EQ(session.size(), 36u);
    // With CODEX_HOME set, pictures land under it instead of ~/.codex. The ephemeral pass deletes
    // the session folder there too.
    EXPECT_EQ(fs::exists(elsewhere / "generated_images" / session), !eph) << "ephemeral " << eph;
  }
  EXPECT_TRUE(fs::exists(elsewhere / "sessions"));
  EXPECT_FALSE(fs::exists(home / ".codex")) << "nothing under ~/.codex";
  ::unsetenv("CODEX_HOME");
}

TEST(CodexFailure, ReasonIsTheToolsLastErrorLine) {
  // The tail of what the real tool printed for a dropped stream.
  const std::string cut =
      "session id: 01a27fa6-7184-7e00-9e95-89b542dfa403\n"
      "2026-12-16T16:19:11.227560Z ERROR codex_api::endpoint::responses_websocket: failed to connect\n"
      "warning: Falling back from WebSockets to HTTPS transport.\n"
      "ERROR: Reconnecting... 1/5\nERROR: Reconnecting... 5/5\n"
      "ERROR: stream disconnected before completion: Transport error\r\n"
      "ERROR: stream disconnected before completion: Transport error\r\n";
  // The reason is the last line that begins "ERROR:" or "Error:", with \r\n stripped. The logger
  // line, which has a timestamp before ERROR, is skipped, as are the reconnect counters.
  EXPECT_EQ(codex::tool_reason(cut), "ERROR: stream disconnected before completion: Transport error");
  // A reconnect counter alone gives no reason, and the result is "".
  EXPECT_EQ(codex::tool_reason("ERROR: Reconnecting... 5/5\n"), "");
  EXPECT_EQ(codex::tool_reason("2026 ERROR codex_login: Failed\nno reason here"), "");
  // Lines after the reason, such as a backtrace, do not replace it.
  EXPECT_EQ(codex::tool_reason("Error: Not logged in.\n\nStack backtrace:\n   0: <unknown>\n"), "Error: Not logged in.");

  // Matching is on the wording. A 429 after "exceeded retry limit" counts as service_busy, not
  // usage_limit. Any unmatched error line becomes tool_error.
  for (const auto& [reason, cause] : std::vector<std::pair<std::string, std::string>>{
           {"ERROR: You\u2019ve hit your usage limit. Try again later.", "usage_limit"},
           {"ERROR: Your access token could not be refreshed. Please log out and sign in again.", "not_signed_in"},
           {"Error: Not logged in. Run `codex login` or set CODEX_API_KEY.", "not_signed_in"},
           {"ERROR: Failed to refresh token: 404 Not Found", "not_signed_in"},
           {"ERROR: We\u2019re currently experiencing high demand, which may cause temporary errors.", "service_busy"},
           {"ERROR: exceeded retry limit, last status: 429 Too Many Requests", "service_busy"},
           {"ERROR: stream disconnected before completion: the model failed", "disconnected"},
           {"ERROR: something new", "tool_error"},
       }) {
    EXPECT_EQ(codex::cause_of_reason(reason), cause) << reason;
  }
}

TEST(CodexFailure, TheTimeAUsageLimitLiftsFromTheToolsWords) {
  const std::string zone_before = get_env("TZ").value_or("");
  // Fixing TZ to UTC makes "at" clock times read in UTC. reread_time_zone must follow set_env for
  // the change to take effect.
  set_env("TZ", "UTC");
  reread_time_zone();
  // The time of day at now is 16:18:29, which is 58709 seconds into the day.
  const long long now = 1797437909;  // 2026-12-16 16:18:29 UTC
  // Worked cases: "1 hour 47 minutes" is 3600 + 2820 = 6420. 7:40 PM is 19:40, still ahead today,
  // so 70800 - 58709 = 12091. 12:05 am and 16:00 have already passed, so they fall on the next
  // day. 13 with PM, hour 25, or no time at all give nullopt.
  for (const auto& [reason, want] : std::vector<std::pair<std::string, std::optional<long long>>>{
           {"ERROR: You\u2019ve hit your usage limit. Try again later.", std::nullopt},
           {"ERROR: You've hit your usage limit. Try again in 1 hour 47 minutes.", now + 6420},
           {"ERROR: usage limit reached; try again in 2 days, 3 hours and 5 mins", now + 2 * 86400 + 3 * 3600 + 300},
           {"ERROR: usage limit. Try again in 30 seconds.", now + 30},
           {"ERROR: You've hit your usage limit. Try again at 7:40 PM.", now + (19 * 3600 + 40 * 60) - (16 * 3600 + 18 * 60 + 29)},
           {"ERROR: You've hit your usage limit. Try again at 12:05 am.", now + 86400 - (16 * 3600 + 18 * 60 + 29) + 300},
           {"ERROR: usage limit. try again at 16:00", now + 86400 - (18 * 60 + 29)},
           {"ERROR: usage limit. Try again at 13:40 PM.", std::nullopt},
           {"ERROR: usage limit. Try again at 25:00.", std::nullopt},
       }) {
    EXPECT_EQ(codex::retry_time_of_reason(reason, now), want) << reason;
  }
  set_env("TZ", zone_before);
  reread_time_zone();
}

TEST(CodexAccount, SignInFromTheToolsOwnWords) {
  // auth_mode decides when present. Without it, tokens mean chatgpt and a non-null OPENAI_API_KEY
  // means api_key. An empty object gives none, and an unrecognized mode or text that does not
  // parse gives unknown.
  for (const auto& [text, want] : std::vector<std::pair<std::string, CodexSignIn>>{
           {R"({"auth_mode": "chatgpt", "OPENAI_API_KEY": null, "tokens": {"id_token": "x"}})", CodexSignIn::chatgpt},
           {R"({"auth_mode": "apikey", "OPENAI_API_KEY": "sk-1"})", CodexSignIn::api_key},
           {R"({"OPENAI_API_KEY": null, "tokens": {"access_token": "x"}})", CodexSignIn::chatgpt},
           {R"({"OPENAI_API_KEY": "sk-1"})", CodexSignIn::api_key},
           {R"({})", CodexSignIn::none},
           {R"({"auth_mode": "agent"})", CodexSignIn::unknown},
           {"not json", CodexSignIn::unknown},
       }) {
    EXPECT_EQ(sign_in_from_auth_file(text), want) << text;
  }
  // Other lines, such as the warning, may come before the line that decides.
  EXPECT_EQ(sign_in_from_status("WARNING: x\nLogged in using ChatGPT\n"), CodexSignIn::chatgpt);
  EXPECT_EQ(sign_in_from_status("API key configured - ***\n"), CodexSignIn::api_key);
  EXPECT_EQ(sign_in_from_status("Not logged in\n"), CodexSignIn::none);
  // banner_provider returns the value of the "provider:" line, or "" when there is no such line.
  EXPECT_EQ(banner_provider("model: m\nprovider: openai\n"), "openai");
  EXPECT_EQ(banner_provider("x\nprovider: my-proxy\n"), "my-proxy");
  EXPECT_EQ(banner_provider("no banner"), "");
}

TEST_F(CodexEngine, TimeOutAndStartFailureEndTheCallAtOnce) {
  ::setenv("MIRUNE_STANDIN_CODEX", "hang", 1);
  CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  try {
    // The last argument sets the time-out in seconds, as the expected "timed out after 0.5
    // seconds" message shows.
    codex::generate("p", (home / "x.png").string(), {}, 2, 0.5);
    ADD_FAILURE() << "no time-out";
  } catch (const EngineError& e) {
    EXPECT_NE(std::string(e.what()).find("timed out after 0.5 seconds"), std::string::npos) << e.what();
    EXPECT_EQ(e.cause(), "timeout");
  }
  // The five-second bound shows the hanging tool was stopped, not waited on.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5);
  // A time-out is never retried, and its attempt folder is removed as well.
  EXPECT_EQ(runs("codex").size(), 1u) << "no further attempt";
  EXPECT_TRUE(empty_folder(tmp));

  // A path with no program behind it makes starting the tool fail, which gives the not_installed
  // cause.
  set_codex_bin_for_testing((home / "no-codex").string());
  try {
    codex::generate("p", (home / "x.png").string(), {});
    ADD_FAILURE() << "no start failure";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.cause(), "not_installed") << e.what();
  }
  EXPECT_EQ(GetCapturedStderr(), "") << "neither failure writes a note";
}

TEST_F(CodexEngine, ReplyFileThatIsNotUtf8FailsAtOnce) {
  // printf '\377' writes the single byte 0xFF, which can never occur in UTF-8. The reply fails to
  // decode at once, with no retry note.
  set_codex_bin_for_testing(script("bad-reply", R"(while [ "$1" != -o ]; do shift; done; printf '\377' > "$2")"));
  CaptureStderr();
  EXPECT_THROW(codex::generate("p", (home / "x.png").string(), {}), std::runtime_error);
  EXPECT_EQ(GetCapturedStderr(), "");
}

}  // namespace
}  // namespace mirune
