// The Gemini engine against the stand-in agy tool (tests/stand_ins/agy) and
// small scripts that misbehave in one way each.
#include "engines/gemini.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "engines/attempt.h"
#include "engines/engine.h"
#include "engines/engine_test_support.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Each test runs generate against the scripted agy in stand_ins_dir(); the tests choose how that
// script behaves by setting MIRUNE_STANDIN_AGY before the call, and they read its runs and notes
// back through runs("agy") and the record folder.
class GeminiEngine : public testing::EngineSandbox {
 protected:
  void SetUp() override {
    EngineSandbox::SetUp();
    // AGY is fixed only after the sandbox is set up and before any generate call in the test, as
    // set_agy_bin_for_testing requires.
    set_agy_bin_for_testing((testing::stand_ins_dir() / "agy").string());
  }

  // A file in a conversation folder, modified `age` seconds before now.
  fs::path image(const std::string& conversation, const std::string& name, double age = 0) {
    const auto path = gemini::BRAIN() / conversation / name;
    fs::create_directories(path.parent_path());
    // The file holds only its own name; _own_image chooses by extension and modification time,
    // never by content.
    std::ofstream(path) << name;
    // The time is set back by `age` seconds so a test can put a picture before or after `started`:
    // age 0.5 gives a file half a second older than now, and duration_cast turns the double
    // seconds into the file clock's ticks.
    fs::last_write_time(path, fs::file_time_type::clock::now() -
                                  std::chrono::duration_cast<fs::file_time_type::duration>(
                                      std::chrono::duration<double>(age)));
    return path;
  }

  // Returns the message of the runtime_error that generate throws; when generate succeeds, the
  // test is marked failed and "" is returned.
  std::string fail(const std::string& out, const std::vector<std::string>& refs = {}) {
    try {
      gemini::generate("p", out, refs);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    ADD_FAILURE() << "no failure";
    return "";
  }
};

// HEAD and TAIL are the fixed parts of request_text; only steps 1 and 2 between them depend on the
// references.
const std::string HEAD =
    "あなたの仕事は、下の「画像生成の依頼」を、画像生成サブエージェント（image-generator）に作らせることです。\n手順：\n";
const std::string TAIL =
    "縦横比は 3:4（縦長）。\n"
    "3. 画像を保存・コピーする必要はない（システムが自動で回収する）。コマンドは実行しない。\n"
    "4. 最後の返答は done の1語だけにする。\n"
    "===== 画像生成の依頼（ここから） =====\n";

TEST_F(GeminiEngine, RequestTextWithAndWithoutReferences) {
  // With no references, step 1 is the no-reference note and step 2 has no path sentence; the
  // prompt is trimmed, so "  a cat \n" ends the text as "a cat".
  EXPECT_EQ(gemini::request_text("  a cat \n", {}),
            HEAD + "1. （参照画像なし）\n" + "2. invoke_subagent で image-generator を呼び、依頼文をそのまま（書き換えずに）渡す。" +
                TAIL + "a cat");
  // With references, step 1 names the copies' file names in the given order, and step 2 adds their
  // full paths, joined by 、.
  EXPECT_EQ(gemini::request_text("a cat", {"/t/ref1.jpg", "/t/ref2.png"}),
            HEAD + "1. このフォルダの ref1.jpg、ref2.png を view_file で読む（依頼文の attached image はこの順）。\n" +
                "2. invoke_subagent で image-generator を呼び、依頼文をそのまま（書き換えずに）渡す。" +
                "参照画像として /t/ref1.jpg、/t/ref2.png のパスも渡す。" + TAIL + "a cat");
}

// The tool's words around its reply vary: log lines before it (with braces
// of their own), a line after it, a failure's object without a conversation.
TEST_F(GeminiEngine, ReplyIsTheLastObjectThatNamesAConversation) {
  struct Case {
    std::string out;
    std::string conversation;  // "" when the reply names none
    std::string status;        // "" when no object was read
  };
  const std::string reply = "{\n  \"status\": \"success\",\n  \"conversation_id\": \"c1\",\n  \"response\": \"done\"\n}\n";
  // The cases cover log text before the reply and text after it, braces in log lines (closed or
  // not), and a later object without a conversation ("timing") that loses to the earlier one that
  // names one. A nested conversation_id is not taken, and of two objects with conversations the
  // last wins. Braces and quotes inside strings are handled. A failure's object without a
  // conversation is still read, and output with no complete object gives an empty object.
  const std::vector<Case> cases = {
      {"Loaded cached credentials.\n" + reply, "c1", "success"},
      {reply + "Done in 3.2s.\n", "c1", "success"},
      {"[agy] {debug} cached credentials loaded\n" + reply, "c1", "success"},
      {"[agy] {unclosed\n" + reply, "c1", "success"},
      {"log {\"level\": \"info\"}\n" + reply + "{\"timing\": 3}\n", "c1", "success"},
      {R"({"status": "success", "conversation_id": "c1", "meta": {"conversation_id": "inner"}})", "c1", "success"},
      {R"({"status": "a", "conversation_id": "c1"} {"status": "b", "conversation_id": "c2"})", "c2", "b"},
      {R"({"status": "has } and { and \" inside", "conversation_id": "c1"})", "c1", "has } and { and \" inside"},
      {"{\"status\": \"error: not signed in\", \"response\": \"\"}\nbye\n", "", "error: not signed in"},
      {"[agy] {debug}\n", "", ""},
      {"{\"status\": ", "", ""},
      {"no json at all", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const Json got = gemini::parse_reply(c.out);
    // parse_reply always yields an object, even for "" or a cut-off reply, so value() can be read
    // without a type check.
    ASSERT_TRUE(got.is_object()) << c.out;
    EXPECT_EQ(got.value("conversation_id", ""), c.conversation) << c.out;
    EXPECT_EQ(got.value("status", ""), c.status) << c.out;
  }
}

TEST_F(GeminiEngine, OwnImageIsANewPictureOfTheConversation) {
  // `started` is taken first; the image helper then backdates each file relative to the current
  // time.
  const double started = now_seconds();
  // Five seconds old is outside the one-second grace, so "old" yields nothing.
  image("old", "a.png", 5);
  image("edge", "b.png", 0.5);  // within the second of grace
  // Only new.WEBP counts here: extensions match regardless of case, and .gif or no extension is
  // ignored.
  image("kinds", "new.WEBP");
  image("kinds", "newer.gif");
  image("kinds", "noext");
  // In "pick", second.jpeg (0.1 s old) is newer than first.jpg (0.2 s old), and older.png at 30 s
  // is outside the grace.
  image("pick", "first.jpg", 0.2);
  const auto newest = image("pick", "second.jpeg", 0.1);
  image("pick", "older.png", 30);
  // The ".." name places x.png in a folder beside BRAIN, so an id that climbs out of BRAIN must
  // not reach it.
  fs::create_directories(gemini::BRAIN().parent_path() / "outside");
  image("../outside", "x.png");  // lands beside BRAIN, not inside

  struct Case {
    std::string conversation;
    std::optional<std::string> want;  // file name
  };
  // Ids that do not exist, or that point at BRAIN itself, its parent or outside it (".", "..",
  // "../outside", ""), yield nothing.
  const std::vector<Case> cases = {
      {"old", std::nullopt},       {"edge", "b.png"},     {"kinds", "new.WEBP"},       {"pick", "second.jpeg"},
      {"missing", std::nullopt},   {"..", std::nullopt},  {"../outside", std::nullopt}, {".", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = gemini::_own_image(c.conversation, started);
    EXPECT_EQ(got ? std::optional<std::string>(got->filename().string()) : std::nullopt, c.want) << c.conversation;
  }
  // The whole path is compared, not only the file name.
  EXPECT_EQ(gemini::_own_image("pick", started), newest);
}

TEST_F(GeminiEngine, DrawsWithReferenceCopiesInItsWorkingFolder) {
  const auto refs_dir = home / "refs";
  fs::create_directories(refs_dir);
  // The references have an upper-case extension and a comma in a name; the working copies must
  // still come out as ref1.jpg and ref2.png.
  std::ofstream(refs_dir / "x.JPG") << "x";
  std::ofstream(refs_dir / "y,z.png") << "y";
  // The output name is non-ASCII and its folder does not exist beforehand.
  const auto out = home / "out" / "集合絵.png";
  CaptureStderr();
  EXPECT_EQ(gemini::generate("a cat", out.string(), {(refs_dir / "x.JPG").string(), (refs_dir / "y,z.png").string()}),
            out.string());
  // An empty stderr means no retry note: the first attempt succeeded.
  EXPECT_EQ(GetCapturedStderr(), "");

  const auto calls = runs("agy");
  ASSERT_EQ(calls.size(), 1u);
  const auto& argv = calls[0];
  // Seven arguments: the program, "-p", the request, and the four option words.
  ASSERT_EQ(argv.size(), 7u);
  EXPECT_EQ(argv[1], "-p");
  // The default timeout of 900 is passed as "900s".
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 3, argv.end()),
            (std::vector<std::string>{"--output-format", "json", "--print-timeout", "900s"}));
  // The run's working folder, as the stand-in noted it (beside copies of its references).
  fs::path cwd_file;
  // The script notes its working folder in a ".cwd" file under record.
  for (const auto& entry : fs::directory_iterator(record)) {
    if (entry.path().extension() == ".cwd") cwd_file = entry.path();
  }
  const std::string cwd = read(cwd_file);
  // Drops the newline after the noted path.
  const std::string folder = cwd.substr(0, cwd.size() - 1);
  // The request must give the copies' paths inside the run's working folder, in the order the
  // references were given.
  EXPECT_NE(argv[2].find("参照画像として " + folder + "/ref1.jpg、" + folder + "/ref2.png のパスも渡す。"),
            std::string::npos);
  // The attempt's temporary folder is gone once generate returns.
  EXPECT_TRUE(empty_folder(tmp)) << "the attempt folder is removed";

  int width = 0, height = 0, channels = 0;
  EXPECT_TRUE(stbi_info(out.c_str(), &width, &height, &channels));
  // A decodable image of 96 × 128 was written, matching the 3:4 portrait shape the request asks
  // for.
  EXPECT_EQ(width, 96);
  EXPECT_EQ(height, 128);
}

TEST_F(GeminiEngine, JpegAndWebpPicturesAreWrittenAsPng) {
  // In these modes the found picture is JPEG or WebP while `out` ends in ".png", so it must be
  // re-encoded.
  for (const char* mode : {"jpeg", "webp"}) {
    ::setenv("MIRUNE_STANDIN_AGY", mode, 1);
    const auto out = home / (std::string(mode) + ".png");
    gemini::generate("p", out.string(), {});
    const std::string bytes = read(out);
    // The first eight bytes must be the PNG signature.
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n") << mode;
    int width = 0, height = 0, channels = 0;
    EXPECT_TRUE(stbi_info(out.c_str(), &width, &height, &channels)) << mode;
    EXPECT_EQ(width, 96) << mode;
  }
}

// A stray line after the reply or a brace in the log before it: the
// picture of the conversation is taken at the first attempt.
TEST_F(GeminiEngine, WordsAroundTheReplyDoNotLoseThePicture) {
  for (const char* mode : {"garbage", "bracelog", "garbage bracelog"}) {
    ::setenv("MIRUNE_STANDIN_AGY", mode, 1);
    // A fresh record and no old output for each mode, so runs() and read() see only this mode's
    // call.
    fs::remove_all(record);
    fs::create_directories(record);
    const auto out = home / "x.png";
    fs::remove(out);
    CaptureStderr();
    EXPECT_EQ(gemini::generate("p", out.string(), {}), out.string()) << mode;
    // An empty stderr shows no retry note was written, so the picture was taken on the first
    // attempt.
    EXPECT_EQ(GetCapturedStderr(), "") << mode << ": no retry";
    EXPECT_EQ(read(out).substr(0, 8), "\x89PNG\r\n\x1a\n") << mode;
    EXPECT_EQ(runs("agy").size(), 1u) << mode;
  }
}

TEST_F(GeminiEngine, TooManyReferencesAreRefusedBeforeAnythingRuns) {
  const auto out = (home / "x.png").string();
  // Four references exceed MAX_REFS (3) and are refused by count before any copy or run.
  EXPECT_EQ(fail(out, {"a", "b", "c", "d"}), "Gemini は参照画像が3枚までです（4枚指定）");
  EXPECT_TRUE(runs("agy").empty());
  // No temporary folder is left behind.
  EXPECT_TRUE(empty_folder(tmp));
}

// A request the command line cannot carry is the request's fault, not a
// missing tool's: refused with its own cause before any run.
TEST_F(GeminiEngine, ARequestNoCommandLineCarriesIsRefusedBeforeAnythingRuns) {
  const struct {
    std::string prompt, message_start;
  } cases[] = {
      {std::string(200 * 1024, 'a'), "Gemini への指示が長すぎて、agy のコマンドラインに収まりません"},
      {std::string("a cat\0 and a dog", 16), "Gemini への指示に NUL 文字が入っているため"},
  };
  for (const auto& c : cases) {
    try {
      gemini::generate(c.prompt, (home / "x.png").string(), {});
      ADD_FAILURE() << c.message_start << ": no failure";
    } catch (const EngineError& e) {
      // Both are refused with the cause too_long, not as a missing tool.
      EXPECT_EQ(e.cause(), "too_long");
      // rfind(prefix, 0) == 0 checks that the message starts with the expected text.
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
    }
  }
  EXPECT_TRUE(runs("agy").empty());
  EXPECT_TRUE(empty_folder(tmp));
}

// A reference is copied from the file itself: a link in its place, a FIFO
// (never waited on) or a folder is refused with what it is.
TEST_F(GeminiEngine, AReferenceThatIsNoPlainFileIsRefusedWithWhatItIs) {
  const fs::path refs = home / "refs";
  // A folder whose name looks like a picture.
  fs::create_directories(refs / "folder.png");
  std::ofstream(home / "private.png") << "private";
  // The link points at a file outside the references folder.
  fs::create_symlink(home / "private.png", refs / "link.png");
  // A FIFO would block a plain read; the engine must refuse it without opening it.
  ASSERT_EQ(::mkfifo((refs / "fifo.png").c_str(), 0600), 0);
  const struct {
    std::string file, reason;
  } cases[] = {
      {"link.png", "参照画像がリンクに置き換えられているため読みません："},
      {"fifo.png", "参照画像が普通のファイルではないため読みません："},
      {"folder.png", "参照画像が普通のファイルではないため読みません："},
      {"missing.png", "参照画像が見つかりません："},
  };
  for (const auto& c : cases) {
    // Each message is the reason followed by the reference's path.
    EXPECT_EQ(fail((home / "x.png").string(), {(refs / c.file).string()}), c.reason + (refs / c.file).string());
  }
  EXPECT_TRUE(runs("agy").empty());
  EXPECT_TRUE(empty_folder(tmp));
}

TEST_F(GeminiEngine, FailedAttemptsWriteTwoNotesAndTheLastAnswer) {
  struct Case {
    std::string mode, note_start, message_start, cause;
  };
  // In both modes the reply names a conversation but no usable picture is found (a .gif is not in
  // EXTS), so the cause is no_image.
  const std::vector<Case> cases = {
      {"noimage", "'success Loaded cached credentials.\\n{\\n", "生成に失敗: success Loaded cached credentials.\n{",
       "no_image"},
      {"gif", "'success Loaded", "生成に失敗: success Loaded", "no_image"},
  };
  for (const auto& c : cases) {
    ::setenv("MIRUNE_STANDIN_AGY", c.mode.c_str(), 1);
    CaptureStderr();
    std::string message;
    try {
      gemini::generate("p", (home / "x.png").string(), {});
      ADD_FAILURE() << c.mode << ": no failure";
    } catch (const EngineError& e) {
      message = e.what();
      EXPECT_EQ(e.cause(), c.cause) << c.mode;
    }
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << c.mode << ": " << message;
    // With the default retries = 1 there are two attempts, each followed by a note; no third note
    // may appear.
    EXPECT_NE(err.find("  再試行 1: 画像を取れず（" + c.note_start), std::string::npos) << c.mode << ": " << err;
    EXPECT_NE(err.find("  再試行 2: 画像を取れず（" + c.note_start), std::string::npos) << c.mode << ": " << err;
    EXPECT_EQ(err.find("再試行 3"), std::string::npos) << c.mode;
    // A failed call leaves no output file.
    EXPECT_FALSE(fs::exists(home / "x.png")) << c.mode;
  }
}

TEST_F(GeminiEngine, ReplyNamesTheCauseOfAMissingPicture) {
  struct Case {
    std::string out, cause;
  };
  // Status words map to not_signed_in, usage_limit or service_busy. A conversation_id that is
  // empty or not a string counts as none, giving not_started. Output with no object at all is
  // tool_error.
  const std::vector<Case> cases = {
      {R"j({"status": "success", "conversation_id": "c1", "response": "done"})j", "no_image"},
      {R"j({"status": "error: quota exhausted", "conversation_id": "c1"})j", "usage_limit"},
      {R"j({"status": "error: not signed in", "response": ""})j", "not_signed_in"},
      {R"j({"status": "Error: UNAUTHENTICATED, please sign in again"})j", "not_signed_in"},
      {R"j({"status": "error: quota exhausted", "response": ""})j", "usage_limit"},
      {R"j({"status": "error: RESOURCE_EXHAUSTED (429)"})j", "usage_limit"},
      {R"j({"status": "error: 503 service unavailable"})j", "service_busy"},
      {R"j({"status": "error: view_file could not read ref1.png"})j", "not_started"},
      {R"j({"status": "success", "conversation_id": ""})j", "not_started"},
      {R"j({"status": "success", "conversation_id": 7})j", "not_started"},
      {R"j({"response": "done"})j", "not_started"},
      {"{\"status\": \"success\", \"conversation_id\": \"c1\"}\nDone in 3.2s.\n", "no_image"},
      {"Segmentation fault", "tool_error"},
      {"", "tool_error"},
  };
  for (const auto& c : cases) EXPECT_EQ(gemini::failure_cause(gemini::parse_reply(c.out)), c.cause) << c.out;
}

TEST_F(GeminiEngine, SignInAndQuotaFailuresNameTheirCauseAndAreNotRetried) {
  struct Case {
    std::string mode, cause, message_start;
  };
  const std::vector<Case> cases = {
      {"nologin", "not_signed_in", "生成に失敗: error: not signed in Loaded"},
      {"noconv", "usage_limit", "生成に失敗: error: quota exhausted Loaded"},
  };
  for (const auto& c : cases) {
    ::setenv("MIRUNE_STANDIN_AGY", c.mode.c_str(), 1);
    fs::remove_all(record);
    fs::create_directories(record);
    CaptureStderr();
    try {
      gemini::generate("p", (home / "x.png").string(), {});
      ADD_FAILURE() << c.mode << ": no failure";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.cause(), c.cause) << c.mode;
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << c.mode << ": " << e.what();
    }
    const std::string err = GetCapturedStderr();
    // One note is written, but these causes get no second attempt, so agy runs once.
    EXPECT_NE(err.find("再試行 1"), std::string::npos) << c.mode << ": " << err;
    EXPECT_EQ(err.find("再試行 2"), std::string::npos) << c.mode << ": " << err;
    EXPECT_EQ(runs("agy").size(), 1u) << c.mode;
  }
}

TEST_F(GeminiEngine, TimeOutEndsTheCallAtOnceAndGivesTheToolAMinuteLess) {
  // This agy sleeps 30 seconds and prints nothing.
  set_agy_bin_for_testing(script("slow-agy", "exec sleep 30"));
  CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  try {
    // A timeout of -59.5 gives the child process -59.5 + 60 = 0.5 seconds, the figure the message
    // must state.
    gemini::generate("p", (home / "x.png").string(), {}, 1, -59.5);
    ADD_FAILURE() << "no time-out";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("timed out after 0.5 seconds"), std::string::npos) << e.what();
  }
  // Finishing well within 5 seconds shows the child was ended, not waited on for its 30-second
  // sleep.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5);
  // A time-out fails at once, with no retry note.
  EXPECT_EQ(GetCapturedStderr(), "") << "no note after a time-out";
  EXPECT_TRUE(empty_folder(tmp));
}

TEST_F(GeminiEngine, PictureThatCannotBeDecodedFailsAtOnce) {
  // A conversation whose only picture is not an image at all.
  set_agy_bin_for_testing(script("broken-agy", R"(d="$HOME/.gemini/antigravity-cli/brain/c1"; mkdir -p "$d"
echo 'not a picture' > "$d/image.png"; echo '{"status": "success", "conversation_id": "c1"}')"));
  CaptureStderr();
  const std::string message = fail((home / "x.png").string());
  // The decode failure from reencode_image surfaces on the first attempt, with no retry note.
  EXPECT_NE(message.find("画像を読み取れません"), std::string::npos) << message;
  EXPECT_EQ(GetCapturedStderr(), "");
}

}  // namespace
}  // namespace mirune
