// The Codex engine and a job against the real Codex CLI (npm @openai/codex,
// pinned in tests/real_codex/install_cli.sh) talking to a local fake of its
// service (tests/real_codex/): pictures with and without references, the
// ephemeral mode, the usage report from the tool's own logs, and each failure
// reaching the user with the tool's own reason and its cause. CODEX_HOME lies
// elsewhere than ~/.codex throughout, and nothing may appear under ~/.codex.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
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
using mirune::testing::ChildProcess;
using mirune::testing::http_request;
using mirune::testing::RawReply;
using mirune::testing::slurp;
using mirune::testing::TempDir;
using Env = std::map<std::string, std::optional<std::string>>;

// The folder of scripts (install_cli.sh, start.sh, stop.sh) that install the CLI and run its local
// fake service.
const fs::path KIT = mirune::testing::source_dir() / "tests" / "real_codex";

// Runs a shell command; its standard output and exit status.
std::pair<std::string, int> shell(const std::string& command) {
  // The standard output goes through popen; stderr is included only when the command redirects it,
  // as every caller here does with 2>&1.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  // The status is -1 when popen fails or the child did not exit normally, for example when it was
  // killed by a signal.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Single quotes keep a path with spaces or non-ASCII characters as one shell word.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The pinned CLI, installed once per test process; empty with the reason in
// `skip` when npm cannot be reached.
struct Cli {
  // Exactly one of codex, skip and failure is filled, and the choice rests on the install script's
  // exit status.
  fs::path codex;
  std::string skip, failure;
};

const Cli& cli() {
  // A function-local static initialised by a lambda, so the install runs once per test process and
  // every test reuses its outcome.
  static const Cli installed = [] {
    Cli result;
    const auto [out, status] =
        shell(quoted(KIT / "install_cli.sh") + " " + quoted(MIRUNE_REAL_CODEX_CACHE) + " 2>&1");
    // Drops the trailing newlines of the output. The path is then the text after the last
    // remaining newline; with no newline, rfind gives npos and npos + 1 is 0, so the whole text is
    // the path.
    const std::string last = out.substr(0, out.find_last_not_of('\n') + 1);
    if (status == 0) result.codex = last.substr(last.rfind('\n') + 1);
    else if (status == 77) result.skip = "the real Codex CLI cannot be installed because npm cannot be reached:\n" + out;
    else result.failure = "installing the real Codex CLI failed:\n" + out;
    return result;
  }();
  return installed;
}

// One fake service (tests/real_codex/start.sh) with its own home, CODEX_HOME,
// certificate and mode, and the environment that points the CLI at it.
class RealCodex : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip stops the test before the fake is started; a failed install fails the test.
    if (!cli().skip.empty()) GTEST_SKIP() << cli().skip;
    ASSERT_TRUE(cli().failure.empty()) << cli().failure;
    // started_ is set only after start.sh succeeds, so TearDown runs stop.sh only for a fake that
    // really started.
    const auto [out, status] = shell(quoted(KIT / "start.sh") + " " + quoted(kit()) + " 2>&1");
    ASSERT_EQ(status, 0) << out;
    started_ = true;
    // The kit puts the CLI's state in ~/.codex; this test keeps it elsewhere.
    fs::rename(home() / ".codex", codex_home());
    // The CLI reaches the fake through the proxy and trusts its certificate. NO_PROXY keeps
    // loopback calls to mirune-server direct. The API key and base URL variables are unset so a
    // stray value from the outer environment cannot take effect. MIRUNE_EPHEMERAL is unset unless
    // a draw passes it in extra.
    env_ = {{"HOME", home().string()},
            {"CODEX_HOME", codex_home().string()},
            {"CODEX_CA_CERTIFICATE", (kit() / "tls" / "ca.pem").string()},
            {"HTTPS_PROXY", proxy()},
            {"https_proxy", proxy()},
            {"NO_PROXY", "127.0.0.1,localhost"},
            {"no_proxy", "127.0.0.1,localhost"},
            {"PATH", cli().codex.parent_path().string() + ":" + std::string(std::getenv("PATH"))},
            {"OPENAI_API_KEY", std::nullopt},
            {"CODEX_API_KEY", std::nullopt},
            {"OPENAI_BASE_URL", std::nullopt},
            {"MIRUNE_EPHEMERAL", std::nullopt},
            {"DISPLAY", std::nullopt}};
    std::ofstream(prompt_file()) << "A red cat sitting on a chair\n";
  }

  void TearDown() override {
    // Stops the fake before the ~/.codex check; the check runs even when SetUp failed or skipped.
    if (started_) shell(quoted(KIT / "stop.sh") + " " + quoted(kit()) + " >/dev/null 2>&1");
    EXPECT_FALSE(fs::exists(home() / ".codex")) << "nothing is written under ~/.codex";
  }

  fs::path root_dir() const { return root_.path(); }
  fs::path kit() const { return root_.path() / "kit"; }
  fs::path home() const { return kit() / "home"; }
  fs::path codex_home() const { return root_.path() / "codex-state"; }
  fs::path prompt_file() const { return root_.path() / "prompt.txt"; }
  // The fake writes its proxy port to proxy.port; trimmed removes the trailing newline before the
  // number goes into the URL.
  std::string proxy() const { return "http://127.0.0.1:" + trimmed(slurp(kit() / "proxy.port")); }

  // Strips only trailing newlines and spaces, so "8080\n" becomes "8080".
  static std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  // The fake reads this file to choose its behaviour, and each test writes it before any drawing.
  void set_mode(const std::string& mode) { std::ofstream(kit() / "mode") << mode << "\n"; }

  // The session folders of generated_images, and the rollout logs.
  std::vector<fs::path> below(const fs::path& folder, bool files) const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (files ? it->is_regular_file() : it.depth() == 0 && it->is_directory()) found.push_back(it->path());
    }
    return found;
  }
  std::vector<fs::path> sessions() const { return below(codex_home() / "generated_images", false); }
  std::vector<fs::path> rollouts() const { return below(codex_home() / "sessions", true); }

  struct Drawn {
    std::optional<int> status;
    std::string out, err;
  };

  // Runs the engine executable on the shared prompt file. extra overrides env_ name by name, and a
  // nullopt value unsets that variable. The wait is bounded at 300 s.
  Drawn draw(const fs::path& out, const std::vector<fs::path>& refs, Env extra = {}) {
    std::vector<std::string> argv = {MIRUNE_CODEX_EXECUTABLE, "--prompt-file", prompt_file().string(), "--out",
                                     out.string()};
    // Each reference gets its own --ref flag, in the order given.
    for (const auto& ref : refs) argv.insert(argv.end(), {"--ref", ref.string()});
    Env env = env_;
    for (const auto& [name, value] : extra) env[name] = value;
    ChildProcess run(argv, env, root_.path());
    const auto status = run.wait(300s);
    return {status, run.out(), run.err()};
  }

  // The request bodies that reached the fake's /responses, in order.
  std::vector<Json> responses_requests() const {
    // The log files are sorted by path. Each is parsed without exceptions, so a file that is not a
    // JSON object is skipped instead of stopping the test.
    std::vector<fs::path> logs = below(kit() / "logs", true);
    std::sort(logs.begin(), logs.end());
    std::vector<Json> bodies;
    for (const auto& log : logs) {
      const Json entry = Json::parse(slurp(log), nullptr, false);
      if (entry.is_object() && entry.value("method", "") == "POST" &&
          entry.value("path", "").find("/responses") != std::string::npos) {
        bodies.push_back(entry["body"]);
      }
    }
    return bodies;
  }

  // mirune-server on a free port with the CLI's environment.
  std::unique_ptr<ChildProcess> serve() {
    // port_ stays 0 when the ready line never comes; callers then fail with ASSERT_GT(port_, 0)
    // and the server's stderr.
    mirune::testing::link_resource_tree(src_.path());
    Env env = env_;
    env["MIRUNE_SOURCE_ROOT"] = src_.path().string();
    auto server = std::make_unique<ChildProcess>(
        std::vector<std::string>{MIRUNE_SERVER_EXECUTABLE, "--port", "0", "--no-browser", "--no-quota-refresh"}, env,
        root_.path());
    if (!server->wait_for_output("（止めるときは Ctrl+C）\n", 60s)) return server;
    std::smatch m;
    const std::string out = server->out();
    if (std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)"))) port_ = std::stoi(m[1]);
    return server;
  }

  // One single-character job of one candidate, followed until it is done.
  Json job() {
    // The same request body the usage-limit test sends by hand.
    return followed(http_request(port_, "POST", "/api/generate",
                                 R"({"selection": {"name": "テスト", "gender": "female"}, "count": 1})",
                                 "Content-Type: application/json\r\n"));
  }

  // A job followed until it is done, from the reply that started it.
  Json followed(const RawReply& started) {
    // A start reply without a JSON id is returned as {"start": body} so the caller's failure shows
    // what the server said.
    const Json id = Json::parse(started.body, nullptr, false);
    if (!id.is_object() || !id.contains("id")) return Json{{"start", started.body}};
    // Up to 1200 polls of 250 ms, so about 300 s, after which {"timeout": true} is returned.
    for (int i = 0; i < 1200; ++i) {
      const Json record = Json::parse(http_request(port_, "GET", "/api/job/" + id["id"].get<std::string>()).body,
                                      nullptr, false);
      if (record.is_object() && record.value("done", false)) return record;
      std::this_thread::sleep_for(250ms);
    }
    return Json{{"timeout", true}};
  }

  Json quota() { return Json::parse(http_request(port_, "GET", "/api/quota").body, nullptr, false); }

  static int count_of(const std::string& text, const std::string& piece) {
    int count = 0;
    // Searching again from at + 1 counts overlapping matches: "aa" is found twice in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
  }

  Env env_;
  int port_ = 0;

 private:
  // root_ holds kit/, codex-state/ and prompt.txt. src_ is the resource tree given to
  // mirune-server.
  TempDir root_, src_;
  bool started_ = false;
};

// Checks the full 8-byte PNG signature, not only its first four bytes.
bool is_png(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

TEST_F(RealCodex, DrawsWithAndWithoutReferencesAndEphemerally) {
  set_mode("image");
  // The output folder 結果 does not exist before the run.
  const fs::path out = home() / "結果" / "候補1.png";
  Drawn run = draw(out, {});
  ASSERT_EQ(run.status, 0) << run.err;
  // On success the engine prints the output path and a newline, and nothing else.
  EXPECT_EQ(run.out, out.string() + "\n");
  EXPECT_EQ(run.err, "") << "no note: the answer names this run's own picture";
  ASSERT_EQ(sessions().size(), 1u);
  // The single session folder holds the picture the CLI made, and the file at --out must hold the
  // same bytes.
  const fs::path picture = fs::directory_iterator(sessions()[0])->path();
  EXPECT_TRUE(picture.filename().string().starts_with("call_")) << picture;
  EXPECT_EQ(slurp(out), slurp(picture));
  EXPECT_TRUE(is_png(slurp(out)));
  EXPECT_EQ(rollouts().size(), 1u);

  // References reach the model as images of the user's message; "--" keeps
  // the final "-" from being taken for one more.
  const fs::path a = root_dir() / "a,b.png", b = root_dir() / "キャラ 2.png";
  // Both reference names contain a comma, a space or non-ASCII characters, and each must still
  // reach the model as an image.
  fs::copy_file(out, a);
  fs::copy_file(out, b);
  // Requests before this index belong to the first draw, so requests[requests_before] is the first
  // request of the reference run.
  const size_t requests_before = responses_requests().size();
  run = draw(home() / "with-refs.png", {a, b});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto requests = responses_requests();
  ASSERT_GT(requests.size(), requests_before);
  EXPECT_EQ(count_of(requests[requests_before].dump(), "\"input_image\""), 2) << requests[requests_before].dump();
  EXPECT_EQ(sessions().size(), 2u);

  run = draw(home() / "ephemeral.png", {}, {{"MIRUNE_EPHEMERAL", "1"}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(is_png(slurp(home() / "ephemeral.png")));
  // The session and rollout counts stay at 2, so the ephemeral run leaves neither behind.
  EXPECT_EQ(sessions().size(), 2u) << "the ephemeral run's session folder is gone";
  EXPECT_EQ(rollouts().size(), 2u) << "an ephemeral run keeps no log";
}

TEST_F(RealCodex, JobDrawsAndTheUsageReportReadsTheRealLogs) {
  set_mode("image");
  auto server = serve();
  ASSERT_GT(port_, 0) << server->err();
  // Before any job has written a rollout log, /api/quota answers null.
  EXPECT_TRUE(quota().is_null()) << "no log yet";
  const Json record = job();
  ASSERT_EQ(record["images"].size(), 1u) << record.dump();
  EXPECT_EQ(record["errors"], Json::array());
  EXPECT_EQ(record["causes"], Json::array());
  const Json report = quota();
  // 12.5 and 40.0 are the used percentages the fake reports in this mode, as read back from the
  // CLI's rollout logs.
  EXPECT_EQ(report["five_hour"], 12.5) << report.dump();
  EXPECT_EQ(report["week"], 40.0) << report.dump();
  EXPECT_EQ(report["five_hour_cleared"], false);

  // A usage limit: one attempt only, the report shows the full window, and
  // the picture waits for the reset the tool's log names.
  set_mode("429");
  const RawReply started = http_request(port_, "POST", "/api/generate",
                                        R"({"selection": {"name": "テスト", "gender": "female"}, "count": 1})",
                                        "Content-Type: application/json\r\n");
  const std::string id = Json::parse(started.body).value("id", "");
  Json waiting;
  // Polls every 100 ms, up to 1200 times, until the job record shows it is waiting for the limit
  // to reset.
  for (int i = 0; i < 1200 && !waiting.contains("limit_wait"); ++i) {
    waiting = Json::parse(http_request(port_, "GET", "/api/job/" + id).body, nullptr, false);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(waiting.contains("limit_wait")) << waiting.dump();
  std::smatch reset;
  std::string newest_log;
  // Keeps the last log, in directory iteration order, that reports 100 percent used; the regex
  // then takes the reset time of its primary window.
  for (const fs::path& log : rollouts()) {
    const std::string text = slurp(log);
    if (text.find("\"used_percent\":100.0") != std::string::npos) newest_log = text;
  }
  ASSERT_TRUE(std::regex_search(newest_log, reset, std::regex(R"("primary":\{"used_percent":100\.0,[^}]*"resets_at":(\d+))")))
      << newest_log;
  // The wait ends at exactly the reset time the log names, and the record has no error while it
  // waits.
  EXPECT_EQ(waiting["limit_wait"]["until"], std::stoll(reset[1])) << waiting.dump();
  EXPECT_EQ(waiting["limit_wait"]["window"], "five_hour");
  EXPECT_EQ(waiting["errors"], Json::array());
  // The retry line in the server's stderr is counted to get the number of drawing attempts; a
  // usage limit gets one.
  EXPECT_EQ(count_of(server->err(), "再試行 "), 1) << server->err();
  EXPECT_EQ(quota()["five_hour"], 100.0);

  // Ended without waiting: the failure as the tool told it, still after one run.
  EXPECT_EQ(http_request(port_, "POST", "/api/limit", Json{{"id", id}, {"action", "finish"}}.dump(),
                         "Content-Type: application/json\r\n")
                .status,
            200);
  const Json limited = followed(started);
  ASSERT_EQ(limited["errors"].size(), 1u) << limited.dump();
  // The error is the CLI's own message behind the 候補1 prefix.
  EXPECT_EQ(limited["errors"][0], "候補1: 生成に失敗: ERROR: You\u2019ve hit your usage limit. Try again later.");
  EXPECT_EQ(limited["causes"], Json::array({"usage_limit"}));
  EXPECT_EQ(count_of(server->err(), "再試行 "), 1) << server->err();
}

TEST_F(RealCodex, DrawsADerivedPictureWithItsParentAttached) {
  set_mode("image");
  auto server = serve();
  ASSERT_GT(port_, 0) << server->err();
  const Json parent = job();
  ASSERT_EQ(parent["images"].size(), 1u) << parent.dump();
  const size_t requests_before = responses_requests().size();
  // from is the parent's /files/ URL as the job record gives it, and task and text describe the
  // picture derived from it.
  const Json body = {{"from", parent["images"][0]}, {"task", "scene"}, {"text", "waving at the sea"}};
  const Json derived = followed(
      http_request(port_, "POST", "/api/derive", body.dump(), "Content-Type: application/json\r\n"));
  ASSERT_EQ(derived["images"].size(), 1u) << derived.dump();
  EXPECT_EQ(derived["errors"], Json::array());
  const auto requests = responses_requests();
  ASSERT_GT(requests.size(), requests_before);
  const std::string sent = requests[requests_before].dump();
  // Exactly one image is attached, the parent, and the user's text reaches the model after
  // "Request: ".
  EXPECT_EQ(count_of(sent, "\"input_image\""), 1) << "the parent, attached: " << sent;
  EXPECT_NE(sent.find("Request: waving at the sea"), std::string::npos);
}

struct FailureCase {
  std::string mode;     // the fake's mode; "apikey": signed in with an API key
  std::string reason;   // what the job's error must hold
  std::string cause;
  // How many times the retry line must appear in the server's stderr.
  int attempts;
};

// Tells gtest to print only the mode when it shows a case.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.mode; }

class RealCodexFailure : public RealCodex, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RealCodexFailure, ReachesTheUserWithTheToolsReasonAndCause) {
  const FailureCase& c = GetParam();
  if (c.mode == "apikey") {
    // What `codex login --with-api-key` leaves; the fake then offers no image tool.
    std::ofstream(codex_home() / "auth.json") << R"({"auth_mode": "apikey", "OPENAI_API_KEY": "sk-fake"})";
    set_mode("image");
  } else {
    set_mode(c.mode);
  }
  auto server = serve();
  ASSERT_GT(port_, 0) << server->err();
  // The limit as it fails with the wait turned off; the wait has a test of its own above.
  if (c.mode == "429") {
    ASSERT_EQ(http_request(port_, "POST", "/api/settings/limit", R"({"wait": false})", "Content-Type: application/json\r\n")
                  .status,
              200);
  }
  const Json record = job();
  ASSERT_EQ(record["errors"].size(), 1u) << record.dump();
  const std::string error = record["errors"][0].get<std::string>();
  EXPECT_EQ(error.rfind("候補1: 生成に失敗: ", 0), 0u) << error;
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  // When the reason starts with "ERROR:", that prefix must appear once in the job's error, so it
  // is not repeated; otherwise it must not appear.
  EXPECT_EQ(count_of(error, "ERROR:"), c.reason.starts_with("ERROR:") ? 1 : 0) << "the reason once: " << error;
  EXPECT_EQ(record["causes"], Json::array({c.cause})) << record.dump();
  EXPECT_EQ(record["images"], Json::array());
  EXPECT_EQ(count_of(server->err(), "再試行 "), c.attempts) << server->err();
}

// Names each case "mode_" plus its mode. cut and noimage expect three attempts, and every other
// mode expects one.
INSTANTIATE_TEST_SUITE_P(
    Modes, RealCodexFailure,
    ::testing::Values(
        FailureCase{"401",
                    "ERROR: Your access token could not be refreshed because your refresh token has expired. Please "
                    "log out and sign in again.",
                    "not_signed_in", 1},
        FailureCase{"429", "ERROR: You\u2019ve hit your usage limit. Try again later.", "usage_limit", 1},
        FailureCase{"500", "ERROR: We\u2019re currently experiencing high demand, which may cause temporary errors.",
                    "service_busy", 1},
        FailureCase{"cut",
                    "ERROR: stream disconnected before completion: Transport error: network error: error decoding "
                    "response body",
                    "disconnected", 3},
        FailureCase{"noimage", "I could not generate an image this time.", "no_image", 3},
        FailureCase{"apikey", "`codex login` で ChatGPT を選んでサインインしてください", "not_chatgpt", 1}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return "mode_" + info.param.mode; });

}  // namespace
}  // namespace mirune
