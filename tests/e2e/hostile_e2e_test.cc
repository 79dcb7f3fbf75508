// mirune-server end to end under hostile input and faults: malformed, nested,
// chunked, oversized and slow requests; links swapped in below the roots; many
// jobs at once; the service killed mid-job; arguments it does not know. Every
// request goes to the loopback address only and every loop is bounded.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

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
using mirune::testing::raw_exchange;
using mirune::testing::RawReply;
using mirune::testing::slurp;
using mirune::testing::TempDir;

using testing::spit;

// "Threads:" of /proc/<pid>/status.
int thread_count(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

int open_files(pid_t pid) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// The processes whose environment holds `marker` (a NAME=value entry).
std::vector<pid_t> processes_marked(const std::string& marker) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environ = slurp(entry.path() / "environ");
    if (environ.find(std::string(1, '\0') + marker + std::string(1, '\0')) != std::string::npos ||
        environ.rfind(marker + std::string(1, '\0'), 0) == 0) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// The marked processes other than the service and its watchdog (a fork of
// it): the tools it started.
std::vector<pid_t> tools_marked(const std::string& marker) {
  std::vector<pid_t> tools;
  for (const pid_t pid : processes_marked(marker)) {
    if (slurp("/proc/" + std::to_string(pid) + "/cmdline").find("mirune-server") == std::string::npos) {
      tools.push_back(pid);
    }
  }
  return tools;
}

// A connection that stays open, having sent `bytes` (maybe none).
class OpenConnection {
 public:
  OpenConnection(int port, const std::string& bytes) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && !bytes.empty()) {
      [[maybe_unused]] auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
  }
  ~OpenConnection() { ::close(fd_); }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;

  // Everything the server sends until it closes (or 10 s pass).
  std::string rest() {
    std::string data;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) data.append(buf, static_cast<size_t>(n));
    return data;
  }

 private:
  int fd_;
};

class HostileE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    mirune::testing::link_resource_tree(src_.path());
    marker_ = "MIRUNE_TEST_MARK=" + std::to_string(::getpid()) + "-" + std::to_string(rand());
  }

  std::unique_ptr<ChildProcess> start(std::map<std::string, std::optional<std::string>> env = {}) {
    std::map<std::string, std::optional<std::string>> all = {
        {"HOME", home_.path().string()},
        {"TMPDIR", tmp_.path().string()},
        {"MIRUNE_SOURCE_ROOT", src_.path().string()},
        {"PATH", bin_.path().string() + ":" + mirune::testing::stand_ins_dir().string() + ":/usr/bin:/bin"},
        {"DISPLAY", std::nullopt},
        {"MIRUNE_EPHEMERAL", std::nullopt},
        {marker_.substr(0, marker_.find('=')), marker_.substr(marker_.find('=') + 1)}};
    for (auto& [k, v] : env) all[k] = v;
    auto server = std::make_unique<ChildProcess>(
        std::vector<std::string>{MIRUNE_SERVER_EXECUTABLE, "--port", "0", "--no-browser", "--no-quota-refresh"}, all,
        work_.path());
    EXPECT_TRUE(server->wait_for_output("（止めるときは Ctrl+C）\n", 60s)) << server->err();
    std::smatch m;
    const std::string out = server->out();
    port_ = std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)")) ? std::stoi(m[1]) : -1;
    return server;
  }

  fs::path out_dir() const { return src_.path() / "作ったキャラ"; }

  std::string post_generate(const std::string& body) {
    const RawReply r = http_request(port_, "POST", "/api/generate", body);
    EXPECT_EQ(r.status, 200) << r.body;
    const std::smatch m = match(r.body, R"re(\{"id": "([0-9a-f]{12})"\})re");
    return m.size() > 1 ? m[1].str() : "";
  }

  static std::smatch match(const std::string& text, const std::string& pattern) {
    static thread_local std::string kept;
    kept = text;
    std::smatch m;
    std::regex_search(kept, m, std::regex(pattern));
    return m;
  }

  // The job's record once it says done, or the last one seen after `limit`.
  std::string wait_done(const std::string& id, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    std::string body;
    while (Clock::now() < end) {
      body = http_request(port_, "GET", "/api/job/" + id).body;
      if (body.find("\"done\": true") != std::string::npos) break;
      std::this_thread::sleep_for(100ms);
    }
    return body;
  }

  TempDir src_, home_, work_, bin_, tmp_;
  std::string marker_;
  int port_ = -1;
};

TEST_F(HostileE2E, MalformedNestedChunkedOversizedAndSlowRequestsLeaveItServing) {
  auto server = start();
  ASSERT_GT(port_, 0);
  const pid_t pid = server->pid();
  ASSERT_EQ(http_request(port_, "GET", "/api/settings").status, 200);
  std::this_thread::sleep_for(300ms);
  const int idle_threads = thread_count(pid), idle_files = open_files(pid);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";

  // Malformed: random bytes, broken request lines and headers, each ending
  // in a blank line so that the server has the whole of it at once.
  std::mt19937 random(20240611);
  // (No piece makes a target that starts a job: those are tried below.)
  const std::vector<std::string> pieces = {"GET", "POST", "HEAD", "/", "/api/job/", "/files/", "/api/parts",
                                           " ", "\r\n", "\n", ":", "Content-Length:", "-1", "99999999999999",
                                           "HTTP/1.0", "HTTP/9", "\t", "%", "%00", "{", std::string(1, '\0'),
                                           "\xff\xfe", "Transfer-Encoding: chunked", host};
  for (int i = 0; i < 400; ++i) {
    std::string request;
    for (int k = static_cast<int>(random() % 12); k >= 0; --k) request += pieces[random() % pieces.size()];
    request += "\r\n\r\n";
    const auto t0 = Clock::now();
    const RawReply r = raw_exchange(port_, request);
    ASSERT_LT(Clock::now() - t0, 3s) << request;
    if (r.answered) {
      EXPECT_TRUE(r.status >= 200 && r.status < 600) << r.status_line;
    }
  }

  // Nested to overflow any stack that copies it, on every JSON endpoint: answered 400.
  const std::string deep = R"({"x": )" + std::string(100000, '[') + std::string(100000, ']') + R"(, "y": 1})";
  for (const char* target : {"/api/open", "/api/preview", "/api/generate", "/api/cast/plan", "/api/cast/generate"}) {
    EXPECT_EQ(http_request(port_, "POST", target, deep).status, 400) << target;
  }

  // A chunked body is refused, and no job acts on it.
  const RawReply chunked = raw_exchange(
      port_, "POST /api/generate HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 411);

  // Oversized: a head just within 64 KiB is read, one byte more is answered
  // 431; a body over 1 MiB is answered 413.
  const std::string line = "GET /api/settings HTTP/1.0\r\n" + host;
  const std::string filler = "X-Fill: " + std::string(64 * 1024 - line.size() - 8, 'a');
  EXPECT_EQ(raw_exchange(port_, line + filler + "\r\n\r\n").status, 200);
  EXPECT_EQ(raw_exchange(port_, line + filler + "a\r\n\r\n").status, 431);
  EXPECT_EQ(raw_exchange(port_, line + filler + std::string(200000, 'a') + "\r\n\r\n").status, 431);
  EXPECT_EQ(http_request(port_, "POST", "/api/preview", std::string(2 << 20, 'x')).status, 413);

  // Slow: idle and half-sent connections hold no thread and keep nobody else
  // waiting; after the request time-out the half-sent ones get 408.
  {
    std::vector<std::unique_ptr<OpenConnection>> idle, half;
    for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<OpenConnection>(port_, ""));
    for (int i = 0; i < 40; ++i) {
      half.push_back(std::make_unique<OpenConnection>(port_, "POST /api/preview HTTP/1.0\r\n" + host + "Content-"));
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(thread_count(pid), idle_threads + 2);
    for (int i = 0; i < 5; ++i) {
      const auto t0 = Clock::now();
      EXPECT_EQ(http_request(port_, "GET", "/api/settings").status, 200);
      EXPECT_LT(Clock::now() - t0, 1s);
    }
    const auto t0 = Clock::now();
    const std::string reply = half.front()->rest();
    EXPECT_EQ(reply.rfind("HTTP/1.0 408 ", 0), 0u) << reply;
    EXPECT_LT(Clock::now() - t0, 8s);
  }

  // A name cut short by a NUL is not the file before it.
  fs::create_directories(out_dir() / "a");
  spit(out_dir() / "a" / "候補1.png", "PNG");
  EXPECT_EQ(http_request(port_, "GET", "/files/a/%E5%80%99%E8%A3%9C1.png").status, 200);
  EXPECT_EQ(http_request(port_, "GET", "/files/a/%E5%80%99%E8%A3%9C1.png%00.txt").status, 404);

  // Alive, and back to its idle threads and files.
  EXPECT_FALSE(server->wait(0ms).has_value()) << server->err();
  int threads = 0, files = 0;
  for (int i = 0; i < 600; ++i) {  // 60 s at least
    threads = thread_count(pid);
    files = open_files(pid);
    if (threads <= idle_threads && files <= idle_files) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LE(threads, idle_threads);
  EXPECT_LE(files, idle_files);
  EXPECT_FALSE(fs::exists(out_dir()) && std::any_of(fs::directory_iterator(out_dir()), fs::directory_iterator(),
                                                    [](const auto& e) { return e.path().filename() != "a"; }))
      << "a job was started by a request that was never read";
}

TEST_F(HostileE2E, LinksSwappedInBelowTheRootsNeverServeAnythingOutside) {
  // A page folder of its own (not a link to the source tree's) to plant links in.
  fs::remove(src_.path() / "app" / "static");
  spit(src_.path() / "app" / "static" / "index.html", "<!doctype html><html>page</html>");
  TempDir outside;
  spit(outside.path() / "secret.txt", "SECRET outside the roots");
  auto server = start();
  ASSERT_GT(port_, 0);

  const fs::path folder = out_dir() / "260101-000000_race";
  const fs::path page = src_.path() / "app" / "static";
  fs::create_directories(folder);
  fs::create_symlink(outside.path() / "secret.txt", page / "leak.txt");
  fs::create_directory_symlink(outside.path(), page / "away");
  fs::create_directory_symlink(outside.path(), folder / "away");

  // Each target flips between a regular file and a link to the secret, by
  // atomic renames, as fast as it can while the requests run.
  std::atomic<bool> stop{false};
  auto racer = [&](const fs::path& target) {
    const fs::path real = target.string() + ".real", link = target.string() + ".link";
    for (int i = 0; !stop; ++i) {
      spit(real, "PNG inside");
      fs::create_symlink(outside.path() / "secret.txt", link);
      fs::rename(i % 2 ? link : real, target);
      std::error_code ec;
      fs::remove(real, ec);
      fs::remove(link, ec);
    }
  };
  std::thread race_files(racer, folder / "候補1.png");
  std::thread race_page(racer, page / "race.png");

  int served = 0, leaked = 0;
  const std::string targets[] = {"/files/260101-000000_race/%E5%80%99%E8%A3%9C1.png", "/race.png", "/leak.txt",
                                 "/away/secret.txt", "/files/260101-000000_race/away/secret.txt"};
  for (int i = 0; i < 2500; ++i) {
    const RawReply r = http_request(port_, "GET", targets[i % 5]);
    if (r.body.find("SECRET") != std::string::npos) ++leaked;
    if (r.status == 200) ++served;
  }
  stop = true;
  race_files.join();
  race_page.join();
  EXPECT_EQ(leaked, 0);
  EXPECT_GT(served, 50);  // the regular file was there often enough to be served
}

TEST_F(HostileE2E, FiftyJobsRunNoMoreToolsAtOnceThanConfiguredAndAllEnd) {
  // A codex that counts how many of it run at once, around the stand-in.
  const fs::path count = work_.path() / "running", most = work_.path() / "most";
  spit(bin_.path() / "codex",
       "#!/bin/bash\n"
       "exec 9>>'" + count.string() + ".lock'\n"
       "flock 9; n=$(( $(cat '" + count.string() + "' 2>/dev/null || echo 0) + 1 )); echo $n > '" + count.string() +
       "'\n"
       "[ $n -gt $(cat '" + most.string() + "' 2>/dev/null || echo 0) ] && echo $n > '" + most.string() + "'\n"
       "flock -u 9\n"
       "'" + (mirune::testing::stand_ins_dir() / "codex").string() + "' \"$@\" 9>&-; rc=$?\n"
       "flock 9; echo $(( $(cat '" + count.string() + "') - 1 )) > '" + count.string() + "'; flock -u 9\n"
       "exit $rc\n");
  fs::permissions(bin_.path() / "codex", fs::perms::owner_all);
  spit(src_.path() / "app" / "settings.json", R"({"max_tool_runs": 3})");
  auto server = start({{"MIRUNE_STANDIN_DELAY", "0.1"}});
  ASSERT_GT(port_, 0);

  std::atomic<bool> stop{false};
  std::atomic<long long> slowest_ms{0};
  std::thread poller([&] {
    while (!stop) {
      const auto t0 = Clock::now();
      const RawReply r = http_request(port_, "GET", "/api/settings");
      const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
      if (r.status != 200) slowest_ms = 1000000;
      slowest_ms = std::max(slowest_ms.load(), ms);
      std::this_thread::sleep_for(50ms);
    }
  });
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    ids.push_back(post_generate(R"({"selection": {"name": "j)" + std::to_string(i) + R"("}, "count": 4})"));
  }
  // The last job waits behind the others, and its record says so.
  EXPECT_NE(http_request(port_, "GET", "/api/job/" + ids.back()).body.find(R"("waiting": [1, 2, 3, 4])"),
            std::string::npos);
  for (const std::string& id : ids) {
    const std::string record = wait_done(id, 240s);
    EXPECT_NE(record.find("\"done\": true"), std::string::npos) << record;
    EXPECT_NE(record.find(R"("errors": [])"), std::string::npos) << record;
    EXPECT_NE(record.find(R"("waiting": [])"), std::string::npos) << record;
    EXPECT_NE(record.find("候補4.png"), std::string::npos) << record;
  }
  stop = true;
  poller.join();
  EXPECT_EQ(slurp(most), "3\n");
  // Not a speed figure: a service held up behind the queue would answer only
  // when the jobs are through (seconds); a loaded test machine alone has been
  // seen to take half a second.
  EXPECT_LT(slowest_ms.load(), 2000);
}

TEST_F(HostileE2E, ToolsEndWithAKilledServiceAndItsAttemptFoldersGoAtTheNextStart) {
  {
    auto server = start({{"MIRUNE_STANDIN_CODEX", "hang"}});
    ASSERT_GT(port_, 0);
    post_generate(R"({"selection": {"name": "killed"}, "count": 2})");
    // The service, its watchdog and both hanging tools run before the kill.
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end && processes_marked(marker_).size() < 4) std::this_thread::sleep_for(50ms);
    ASSERT_GE(processes_marked(marker_).size(), 4u);
    server->signal(SIGKILL);
    server->wait(60s);
  }
  std::vector<pid_t> left;
  for (int i = 0; i < 600; ++i) {  // 60 s at least
    left = processes_marked(marker_);
    if (left.empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " processes outlived the service";

  auto attempts = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("mirune-", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  // Each candidate's tool attempt, and the folder its picture waited in to be copied into its result folder.
  ASSERT_EQ(attempts().size(), 4u) << "the killed run left its attempt folders";
  // A folder of a process that still runs (this test) is no leftover.
  const std::string alive = "mirune-codex-" + std::to_string(::getpid()) + "-0123456789abcdef";
  fs::create_directory(tmp_.path() / alive);
  auto again = start();
  ASSERT_GT(port_, 0);
  EXPECT_EQ(attempts(), std::vector<std::string>{alive});
}

TEST_F(HostileE2E, AStoppedJobKeepsItsPicturesEndsItsToolsAndSaysSoInItsFolder) {
  // The first run of the tool draws; every later one hangs until killed.
  const fs::path count = work_.path() / "runs";
  spit(bin_.path() / "codex",
       "#!/bin/bash\n"
       "exec 9>>'" + count.string() + ".lock'\n"
       "flock 9; n=$(( $(cat '" + count.string() + "' 2>/dev/null || echo 0) + 1 )); echo $n > '" + count.string() +
       "'; flock -u 9\n"
       "[ $n -gt 1 ] && export MIRUNE_STANDIN_CODEX=hang\n"
       "exec '" + (mirune::testing::stand_ins_dir() / "codex").string() + "' \"$@\" 9>&-\n");
  fs::permissions(bin_.path() / "codex", fs::perms::owner_all);
  spit(src_.path() / "app" / "settings.json", R"({"max_tool_runs": 2})");
  auto server = start();
  ASSERT_GT(port_, 0);

  const std::string id = post_generate(R"({"selection": {"name": "stopme"}, "count": 4})");
  // Candidates 1 and 2 start together: the one whose tool runs first is
  // drawn, the other hangs; 3 takes the freed turn and hangs; 4 waits first in line.
  std::string record;
  for (const auto end = Clock::now() + 60s; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
    record = http_request(port_, "GET", "/api/job/" + id).body;
    if (record.find(".png") != std::string::npos && record.find(R"("waiting": [4])") != std::string::npos &&
        tools_marked(marker_).size() >= 2) {
      break;
    }
  }
  const std::smatch drawn_match = match(record, R"re(候補([12])\.png)re");
  ASSERT_GT(drawn_match.size(), 1u) << record;
  const int drawn = std::stoi(drawn_match[1].str());
  const int hung = 3 - drawn;
  EXPECT_NE(record.find(R"("waiting": [4], "places": [1])"), std::string::npos) << record;

  const RawReply stop = http_request(port_, "POST", "/api/stop", R"({"id": ")" + id + R"("})");
  EXPECT_EQ(stop.status, 200) << stop.body;
  record = wait_done(id, 60s);
  EXPECT_NE(record.find("\"done\": true"), std::string::npos) << record;
  EXPECT_NE(record.find("\"stopped\": true"), std::string::npos) << record;
  for (const int slot : {hung, 3, 4}) {
    const std::string message = "候補" + std::to_string(slot) + ": 中止しました";
    EXPECT_NE(record.find(message), std::string::npos) << message << " in " << record;
  }
  EXPECT_NE(record.find(R"("causes": ["stopped", "stopped", "stopped"])"), std::string::npos) << record;

  std::vector<pid_t> left;
  for (int i = 0; i < 600 && !(left = tools_marked(marker_)).empty(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(left.empty()) << left.size() << " tool processes outlived the stop";
  const std::smatch folder = match(record, R"re("folder": "([^"]+)")re");
  ASSERT_GT(folder.size(), 1u) << record;
  const fs::path result = fs::path(folder[1].str());
  EXPECT_TRUE(fs::exists(result / ("候補" + std::to_string(drawn) + ".png")));
  EXPECT_FALSE(fs::exists(result / ("候補" + std::to_string(hung) + ".png")));
  EXPECT_NE(slurp(result / "stopped.json").find("\"stopped\": \"20"), std::string::npos);
  // The history tells what the stop cost from a failure: none failed here.
  const mirune::Json history = mirune::Json::parse(http_request(port_, "GET", "/api/history").body);
  ASSERT_EQ(history["entries"].size(), 1u) << history.dump();
  const mirune::Json& entry = history["entries"][0];
  EXPECT_EQ(entry["failed"], mirune::Json::array()) << entry.dump();
  EXPECT_EQ(entry["halted"], mirune::Json({"候補" + std::to_string(hung), "候補3", "候補4"})) << entry.dump();
  EXPECT_EQ(http_request(port_, "POST", "/api/stop", R"({"id": ")" + id + R"("})").status, 409);
  EXPECT_EQ(http_request(port_, "POST", "/api/stop", R"({"id": "000000000000"})").status, 404);
}

TEST_F(HostileE2E, UnknownArgumentsGetTheUsageAndStatusTwo) {
  for (const char* program : {MIRUNE_SERVER_EXECUTABLE, MIRUNE_EXECUTABLE}) {
    ChildProcess help({program, "--help"}, {{"HOME", home_.path().string()}, {"DISPLAY", std::nullopt}},
                      work_.path());
    EXPECT_EQ(help.wait(60s), 0) << program;
    EXPECT_EQ(help.out().rfind("使い方：", 0), 0u) << help.out();
    EXPECT_EQ(help.err(), "");

    ChildProcess unknown({program, "--port", "0", "--verbose"},
                         {{"HOME", home_.path().string()}, {"DISPLAY", std::nullopt}}, work_.path());
    EXPECT_EQ(unknown.wait(60s), 2) << program;
    EXPECT_EQ(unknown.out(), "");
    EXPECT_NE(unknown.err().find("--verbose"), std::string::npos) << unknown.err();
    EXPECT_NE(unknown.err().find("使い方："), std::string::npos) << unknown.err();
  }
}

}  // namespace
}  // namespace mirune
