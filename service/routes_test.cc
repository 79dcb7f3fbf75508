/*
 * Runs the real route table behind a live server on a system-chosen port and checks, over raw HTTP
 * exchanges, which endpoint each method and target reaches. It also checks that static files stay
 * inside the scratch static folder, how HEAD is answered, which foreign hosts and sites are
 * refused and that unreadable bodies get a 400. One server and one resource tree, built in
 * SetUpTestSuite, serve every test. The site checks in one test call refuse_foreign directly
 * instead of going over the wire.
 */
#include "service/routes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/env.h"
#include "recipe/catalog.h"
#include "service/settings.h"
#include "tests/testing/raw_http.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using mirune::testing::http_request;
using mirune::testing::raw_exchange;
using mirune::testing::RawReply;

using testing::spit;

// The real route table on a system-chosen port, over a scratch resource tree
// that links the real data files and holds a small static folder of its own.
class RoutesTest : public ::testing::Test {
 protected:
  // Runs once for the suite: the folders, server and thread are raw pointers in static members
  // because they must outlive each test, and they are freed only in TearDownTestSuite.
  static void SetUpTestSuite() {
    src_ = new mirune::testing::TempDir;
    home_ = new mirune::testing::TempDir;
    const fs::path real = mirune::testing::source_dir();
    const fs::path root = src_->path();
    // Only the catalog and the styles are linked from the real source tree; the static folder is
    // written fresh, so its contents match the cases below exactly.
    fs::create_symlink(real / "character_catalog.yaml", root / "character_catalog.yaml");
    fs::create_directories(root / "app");
    fs::create_symlink(real / "app" / "styles.yaml", root / "app" / "styles.yaml");
    spit(root / "app/static/index.html", "<!doctype html><html>page</html>");
    spit(root / "app/static/thumbs/女性_目.jpg", "jpeg bytes");
    // The upper-case extension checks that media types are looked up regardless of case; the .bin7
    // extension has no registered type, so it falls back to octet-stream.
    spit(root / "app/static/app.JS", "js");
    spit(root / "app/static/data.bin7", "raw");
    // A folder with no index.html, and one whose index.html holds only the marker text, which must
    // come back unchanged.
    spit(root / "app/static/sub/other.txt", "no index here");
    spit(root / "app/static/more/index.html", "<!--first-screen-->");
    // settings.json and secret.txt lie outside the static folder, as targets for the escape cases.
    spit(root / "app/settings.json", R"({"secret": 1})");
    spit(root / "secret.txt", "outside");
    // Links inside the page folder are never followed, whatever they point to.
    fs::create_symlink(root / "secret.txt", root / "app/static/leak.txt");
    fs::create_symlink(root, root / "app/static/up");
    fs::create_symlink(root / "app/static/index.html", root / "app/static/same.html");
    ::mkfifo(path_utf8(root / "app/static/pipe.txt").c_str(), 0600);
    // SRC must point at the scratch tree before the data is loaded and the server starts, since
    // STATIC and the settings locations are derived from it.
    set_src(root);
    ::setenv("HOME", path_utf8(home_->path()).c_str(), 1);
    try {
      load_recipe_data(root);
    } catch (const std::exception&) {
      // The part-list checks below compare replies with each other only.
    }
    // Drops any registered roots and fixes the default output folder and settings file under the
    // scratch SRC, before any request reaches the settings endpoints.
    init_settings();
    // Port 0 lets the system pick a free port; port() reads the chosen one back for each request.
    server_ = make_server(0).release();
    // serve_forever blocks, so it runs on its own thread until TearDownTestSuite calls shutdown.
    loop_ = new std::thread([] { server_->serve_forever(); });
  }
  static void TearDownTestSuite() {
    // shutdown has to come first, or join would wait forever on the serving thread; the server is
    // deleted only after that thread has stopped using it.
    server_->shutdown();
    loop_->join();
    delete loop_;
    delete server_;
    delete src_;
    delete home_;
  }

  static int port() { return server_->port(); }
  // Each helper sends one request to the suite's server and returns its status, headers and body.
  static RawReply get(const std::string& target) { return http_request(port(), "GET", target); }
  static RawReply post(const std::string& target, const std::string& body = "", const std::string& headers = "") {
    return http_request(port(), "POST", target, body, headers);
  }

  static inline mirune::testing::TempDir* src_ = nullptr;
  static inline mirune::testing::TempDir* home_ = nullptr;
  static inline HttpServer* server_ = nullptr;
  static inline std::thread* loop_ = nullptr;
};

// The JSON body of a 404 that comes from an API handler or the POST fallback rather than from the
// static-file rule.
constexpr const char* kNotFound = R"({"error": "見つかりません"})";

TEST_F(RoutesTest, TargetsReachTheirEndpointByTheTablesRules) {
  // Features that only the intended endpoint shows.
  EXPECT_TRUE(Json::parse(get("/api/engines").body).is_array());
  EXPECT_TRUE(Json::parse(get("/api/settings").body).contains("default_out_dir"));
  // Routes are matched on the whole raw target: a query string or a trailing slash misses the
  // route, and PUT, DELETE and OPTIONS get 501 whatever the target.
  const struct {
    std::string method, target;
    int status;
    std::string body;  // "" when not checked
  } cases[] = {
      {"GET", "/api/engines?x=1", 404, ""},  // exact route: falls through to the static files
      {"GET", "/api/settings/", 404, ""},
      {"GET", "/api/settings?x", 404, ""},
      {"GET", "/files/nothing.png", 404, kNotFound},
      {"POST", "/api/generate?x=1", 404, kNotFound},
      {"POST", "/api/settings", 404, kNotFound},
      {"POST", "/", 404, kNotFound},
      {"PUT", "/", 501, ""},
      {"DELETE", "/api/settings", 501, ""},
      {"OPTIONS", "/api/generate", 501, ""},
  };
  for (const auto& c : cases) {
    const RawReply r = http_request(port(), c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    // An empty expected body means only the status matters, as for the 404s of the static-file
    // fallback.
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    }
  }
}

// /api/parts matches as a prefix, and the gender is found anywhere in the target: text before the
// name counts, as in xgender=male, but a value that runs on, as in males, does not. A target with
// no recognised value gets the female list.
TEST_F(RoutesTest, PartListGenderIsSearchedInTheWholeTarget) {
  const std::string women = get("/api/parts?gender=female").body;
  const std::string men = get("/api/parts?gender=male").body;
  const std::string mascots = get("/api/parts?gender=mascot").body;
  // The three lists must differ, or the comparisons below would pass whichever list was sent.
  ASSERT_NE(women, men);
  ASSERT_NE(women, mascots);
  for (const char* t : {"/api/partsX", "/api/parts/x", "/api/parts?gender=males", "/api/parts"})
    EXPECT_EQ(get(t).body, women) << t;
  EXPECT_EQ(get("/api/parts?xgender=male").body, men);
  EXPECT_EQ(get("/api/parts?gender=mascot&x=1").body, mascots);
}

// Escapes are tried literally and percent-encoded, in both letter cases and with encoded
// separators, and each must end in 404; the query and fragment are dropped before the lookup.
TEST_F(RoutesTest, StaticFilesNeverLeaveTheStaticFolder) {
  const struct {
    std::string target;
    int status;
    std::string type, body;
  } cases[] = {
      {"/", 200, "text/html", "<!doctype html><html>page</html>"},
      {"/index.html?v=2#top", 200, "text/html", "<!doctype html><html>page</html>"},
      {"/thumbs/%E5%A5%B3%E6%80%A7_%E7%9B%AE.jpg", 200, "image/jpeg", "jpeg bytes"},
      {"//thumbs/./x/../%E5%A5%B3%E6%80%A7_%E7%9B%AE.jpg", 404, "", ""},  // no "", "." or ".." piece at all
      {"/app.JS", 200, "text/javascript", "js"},
      {"/data.bin7", 200, "application/octet-stream", "raw"},
      {"/../index.html", 404, "", ""},
      {"/../settings.json", 404, "", ""},
      {"/../../secret.txt", 404, "", ""},
      {"/%2e%2e/secret.txt", 404, "", ""},
      {"/%2E%2E%2F%2e%2e%2fsecret.txt", 404, "", ""},
      {"/..%2f..%2fapp%2fsettings.json", 404, "", ""},
      {"/sub/", 404, "", ""},
      {"/more/", 200, "text/html", "<!--first-screen-->"},  // only the page itself gets its first screen
      {"/missing.png", 404, "", ""},
      {"/leak.txt", 404, "", ""},
      {"/up/secret.txt", 404, "", ""},
      {"/up/", 404, "", ""},
      {"/same.html", 404, "", ""},
      {"/pipe.txt", 404, "", ""},
      {"/sub/other.txt%00.png", 404, "", ""},  // the name with a NUL is dropped, not cut short
  };
  for (const auto& c : cases) {
    const RawReply r = get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    // Refusals are checked by status alone, so a refused escape and a missing file look the same
    // to the caller.
    if (c.status != 200) continue;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST_F(RoutesTest, HeadAnswersByTheStaticRuleAlone) {
  const RawReply page = http_request(port(), "HEAD", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html");
  // 32 is the length of the page text written in SetUpTestSuite: 15 for the doctype, 6 for <html>,
  // 4 for page and 7 for </html>.
  EXPECT_EQ(page.header("Content-Length"), "32");
  EXPECT_EQ(page.body, "");
  const RawReply file = http_request(port(), "HEAD", "/thumbs/%E5%A5%B3%E6%80%A7_%E7%9B%AE.jpg");
  // 10 is the length of "jpeg bytes": HEAD gives the file's size with an empty body.
  EXPECT_EQ(file.header("Content-Length"), "10");
  EXPECT_EQ(file.body, "");
  // HEAD goes through the static rule only, so an API route that answers GET is a missing file
  // here.
  EXPECT_EQ(http_request(port(), "HEAD", "/api/settings").status, 404);
}

TEST_F(RoutesTest, RequestsFromOtherHostsAndSitesAreRefused) {
  const std::string p = std::to_string(port());
  // Writes the request by hand so that the Host line can be left out or set to anything;
  // Content-Length 0 ends the request at once.
  auto with_host = [&](const std::string& method, const std::string& target, const std::string& host,
                       const std::string& extra = "") {
    std::string req = method + " " + target + " HTTP/1.1\r\n";
    if (!host.empty()) req += "Host: " + host + "\r\n";
    req += extra + "Content-Length: 0\r\n\r\n";
    return raw_exchange(port(), req).status;
  };
  const struct {
    std::string method, target, host, extra;
    int status;
  } cases[] = {
      {"GET", "/api/settings", "127.0.0.1:" + p, "", 200},
      {"GET", "/api/settings", "localhost:" + p, "", 200},
      {"GET", "/api/settings", "LocalHost:" + p, "", 200},
      {"GET", "/api/settings", "evil.example:" + p, "", 403},
      {"GET", "/", "127.0.0.1", "", 403},
      {"GET", "/", "127.0.0.1:1" + p, "", 403},
      {"GET", "/", "", "", 403},
      {"GET", "/api/settings", "127.0.0.1:" + p, "Origin: http://evil.example\r\n", 403},
      {"GET", "/", "127.0.0.1:" + p, "Origin: http://evil.example\r\n", 200},
      {"POST", "/api/settings/reset", "127.0.0.1:" + p, "Origin: http://evil.example\r\n", 403},
      {"POST", "/api/settings/reset", "127.0.0.1:" + p, "Origin: null\r\n", 403},
      {"POST", "/api/settings/reset", "127.0.0.1:" + p, "Origin: http://127.0.0.1:" + p + "0\r\n", 403},
      {"POST", "/api/settings/reset", "127.0.0.1:" + p, "Origin: http://127.0.0.1:" + p + "\r\n", 200},
      {"POST", "/api/settings/reset", "localhost:" + p, "Origin: http://localhost:" + p + "\r\n", 200},
      {"POST", "/api/settings/reset", "127.0.0.1:" + p, "", 200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_host(c.method, c.target, c.host, c.extra), c.status)
        << c.method << " " << c.target << " Host=" << c.host << " " << c.extra;
  }
  // A refused POST and a refused read carry different messages, each asking the user to work from
  // the service's own page.
  const RawReply refused = http_request(port(), "POST", "/api/settings/reset", "", "Origin: http://x.example\r\n");
  EXPECT_EQ(refused.body, R"({"error": "ほかのページからの操作には応じられません（ミルネの画面から操作してください）"})");
  const RawReply read = http_request(port(), "GET", "/api/settings", "", "Sec-Fetch-Site: cross-site\r\n");
  EXPECT_EQ(read.body, R"({"error": "ほかのページからの読み出しには応じられません（ミルネの画面から開いてください）"})");
}

TEST_F(RoutesTest, PostsAndReadsOfTheApiAndFilesAreCheckedForTheirSite) {
  const std::string p = std::to_string(port());
  auto request = [&](const std::string& method, const std::string& target, const std::string& name,
                     const std::string& value) {
    // Built directly and handed to refuse_foreign with no server involved; Host is always this
    // server's own address, so the single site header decides.
    HttpRequest r;
    r.method = method;
    r.target = target;
    r.server_port = port();
    r.headers = {{"host", "127.0.0.1:" + p}};
    if (!name.empty()) r.headers.emplace_back(name, value);
    return r;
  };
  // For reads of /api/ and /files/, same-site is refused like cross-site, while same-origin, none,
  // an Origin equal to this server or no header at all pass. The page and static files pass from
  // any site, each POST is checked whatever its target, and the header value is compared
  // regardless of case.
  const struct {
    std::string method, target, header, value;
    bool refused;
  } cases[] = {
      // An <img src=".../api/quota?refresh=1"> on any page would run the tool.
      {"GET", "/api/quota?refresh=1", "sec-fetch-site", "cross-site", true},
      {"GET", "/api/quota?refresh=1", "sec-fetch-site", "same-site", true},
      {"GET", "/api/quota?x=1&refresh=10", "origin", "http://evil.example", true},
      {"GET", "/api/quota?refresh=1", "sec-fetch-site", "same-origin", false},
      {"GET", "/api/quota?refresh=1", "sec-fetch-site", "none", false},
      {"GET", "/api/quota?refresh=1", "origin", "http://127.0.0.1:" + p, false},
      {"GET", "/api/quota?refresh=1", "", "", false},
      // What the API and the output folder hold is read by our page alone.
      {"GET", "/api/quota", "sec-fetch-site", "cross-site", true},
      {"GET", "/api/history?q=x", "sec-fetch-site", "cross-site", true},
      {"GET", "/api/small/a/b.png", "sec-fetch-site", "cross-site", true},
      {"GET", "/files/a/%E5%80%99%E8%A3%9C1.png", "sec-fetch-site", "cross-site", true},
      {"GET", "/files/a.png", "origin", "http://evil.example", true},
      {"GET", "/files/a.png", "sec-fetch-site", "same-origin", false},
      {"GET", "/api/settings", "sec-fetch-site", "none", false},
      // The page itself may be opened from a link anywhere.
      {"GET", "/", "sec-fetch-site", "cross-site", false},
      {"GET", "/index.html", "sec-fetch-site", "cross-site", false},
      {"HEAD", "/", "sec-fetch-site", "cross-site", false},
      {"GET", "/thumbs/a.jpg", "sec-fetch-site", "cross-site", false},
      {"POST", "/api/generate", "sec-fetch-site", "cross-site", true},
      {"POST", "/api/generate", "sec-fetch-site", "Same-Origin", false},
      {"POST", "/", "sec-fetch-site", "cross-site", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refuse_foreign(request(c.method, c.target, c.header, c.value)).has_value(), c.refused)
        << c.method << " " << c.target << " " << c.header << ": " << c.value;
  }
}

TEST_F(RoutesTest, ABodyThatCannotBeReadIsAnswered400) {
  // Far below the body limit, but deep enough to overflow a stack when copied.
  const std::string deep = R"({"x": )" + std::string(60000, '[') + std::string(60000, ']') + R"(, "y": 1})";
  // Each POST endpoint that reads a JSON body is tried with the same over-deep document.
  for (const char* target : {"/api/open", "/api/preview", "/api/generate", "/api/cast/plan", "/api/cast/generate"}) {
    EXPECT_EQ(post(target, deep).status, 400) << target;
  }
  // The outer object adds one level to these MAX_JSON_DEPTH - 1 nested arrays.
  const std::string nested = std::string(MAX_JSON_DEPTH - 1, '[') + std::string(MAX_JSON_DEPTH - 1, ']');
  EXPECT_EQ(post("/api/preview", R"({"unused": )" + nested + "}").status, 200);  // as deep as allowed
  // Valid JSON that is not an object gets its own message, distinct from a parse failure.
  const RawReply array = post("/api/preview", "[1, 2]");
  EXPECT_EQ(array.status, 400);
  EXPECT_EQ(array.body, R"({"error": "要求を読めませんでした：本文が JSON のオブジェクトではありません"})");
  EXPECT_EQ(post("/api/preview", "{not json").status, 400);
  // Sent raw so that the Content-Length line can carry a value that is not a number.
  EXPECT_EQ(raw_exchange(port(), "POST /api/preview HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                                     "\r\nContent-Length: zwei\r\n\r\n{}")
                .status,
            400);
  // The server still answers after the refused bodies above.
  EXPECT_EQ(get("/api/settings").status, 200);
  // No body at all is the empty selection.
  EXPECT_EQ(raw_exchange(port(), "POST /api/preview HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                                     "\r\n\r\n")
                .status,
            post("/api/preview", "{}").status);
}

}  // namespace
}  // namespace mirune
