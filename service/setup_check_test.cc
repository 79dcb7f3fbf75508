// The setup check: which tools are found on PATH, how Codex is signed in
// (auth.json in a temporary HOME), whether the usage can be read, and the
// command offered for each missing piece on each system.
#include "service/setup_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engines/engine_test_support.h"
#include "platform/env.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> commands_of(const Json& report) {
  std::vector<std::string> out;
  for (const auto& fix : report["fixes"]) out.push_back(fix["command"]);
  return out;
}

TEST(SetupReport, OffersTheCommandsForWhatIsMissingInTheOrderToRunThem) {
  const Json nothing = Json{{"codex", nullptr}, {"agy", nullptr}, {"node", nullptr}};
  const Json all = Json{{"codex", "/b/codex"}, {"agy", "/b/agy"}, {"node", "/b/node"}};
  const Json no_node = Json{{"codex", "/b/codex"}, {"agy", nullptr}, {"node", nullptr}};
  // Debian's npm keeps global packages below /usr: a user installs Codex
  // into a folder of their own and puts it on PATH.
  const auto user_prefix = [](const std::string& rc) {
    return "npm config set prefix ~/.npm-global\nnpm install -g @openai/codex\n"
           "echo 'export PATH=\"$HOME/.npm-global/bin:$PATH\"' >> " + rc + "\n"
           "export PATH=\"$HOME/.npm-global/bin:$PATH\"";
  };
  const std::string global = "npm install -g @openai/codex";
  struct Case {
    std::string platform;
    Json tools;
    std::string sign_in;
    std::vector<std::string> commands;
    bool ready;
    std::optional<bool> npm_global_writable = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"mac", nothing, "unknown", {"brew install node", global, "codex login"}, false},
      {"mac", nothing, "none", {"brew install node", user_prefix("~/.zshrc"), "codex login"}, false, false},
      {"windows", nothing, "none", {"winget install OpenJS.NodeJS.LTS", global, "codex login"}, false},
      {"windows", nothing, "none", {"winget install OpenJS.NodeJS.LTS", global, "codex login"}, false, false},
      {"linux", nothing, "none", {"sudo apt install nodejs npm", user_prefix("~/.bashrc"), "codex login"}, false},
      {"linux", nothing, "none", {"sudo apt install nodejs npm", user_prefix("~/.bashrc"), "codex login"}, false, false},
      {"linux", nothing, "none", {"sudo apt install nodejs npm", global, "codex login"}, false, true},
      {"linux", no_node, "chatgpt", {"sudo apt install nodejs npm"}, false},
      // An API key cannot draw: the sign-in is offered again.
      {"mac", all, "api_key", {"codex login"}, false},
      {"windows", all, "chatgpt", {}, true},
  };
  for (const auto& c : cases) {
    const Json report = setup_report({c.tools, c.sign_in, false, c.npm_global_writable}, c.platform);
    EXPECT_EQ(commands_of(report), c.commands) << c.platform << " " << c.sign_in;
    EXPECT_EQ(report["ready"], c.ready) << c.platform << " " << c.sign_in;
    EXPECT_EQ(report["platform"], c.platform);
  }
  // agy is optional: its absence neither blocks readiness nor asks for a fix.
  const Json ready = setup_report({Json{{"codex", "/b/codex"}, {"agy", nullptr}, {"node", "/b/node"}}, "chatgpt", true, std::nullopt},
                                  "linux");
  EXPECT_EQ(ready["ready"], true);
  EXPECT_TRUE(ready["fixes"].empty());
  EXPECT_EQ(ready["tools"][2]["id"], "agy");
  EXPECT_EQ(ready["tools"][2]["required"], false);
  EXPECT_TRUE(ready["tools"][2]["path"].is_null());
  EXPECT_EQ(ready["tools"][1]["path"], "/b/codex");
}

// Stand-in tools on a PATH of their own, in a temporary HOME.
class SetupEndpoint : public testing::EngineSandbox {
 protected:
  void SetUp() override {
    EngineSandbox::SetUp();
    bin = home / "bin";
    fs::create_directories(bin);
    setup_path();  // spent: PATH below stays exactly as set
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", bin.c_str(), 1);
  }

  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    EngineSandbox::TearDown();
  }

  void tool(const std::string& name) {
    std::ofstream(bin / name) << "#!/bin/sh\ntouch '" << (bin / (name + ".ran")).string() << "'\n";
    fs::permissions(bin / name, fs::perms::owner_all);
  }

  void auth(const std::string& text) {
    fs::create_directories(home / ".codex");
    std::ofstream(home / ".codex" / "auth.json") << text;
  }

  Json ask() {
    const HttpReply reply = api_setup(HttpRequest{"GET", "/api/setup", {}, ""});
    EXPECT_EQ(reply.status, 200);
    return Json::parse(reply.body);
  }

  fs::path bin;

 private:
  std::string saved_path_;
};

TEST_F(SetupEndpoint, NothingInstalledAsksForEveryPiece) {
  const Json report = ask();
  EXPECT_EQ(report["ready"], false);
  for (const auto& row : report["tools"]) EXPECT_TRUE(row["path"].is_null()) << row;
  EXPECT_EQ(report["fixes"].size(), 3u);
  EXPECT_EQ(report["usage_readable"], false);
  EXPECT_EQ(report["platform"], this_platform());
}

TEST_F(SetupEndpoint, FindsTheToolsAndReadsTheSignInFromAuthJson) {
  tool("node");
  tool("codex");
  struct Case {
    std::string auth_json, sign_in;
    bool ready;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"auth_mode": "chatgpt", "tokens": {"id_token": "x"}})", "chatgpt", true},
           {R"({"auth_mode": "apikey", "OPENAI_API_KEY": "sk-1"})", "api_key", false},
           {R"({"OPENAI_API_KEY": null})", "none", false},
       }) {
    auth(c.auth_json);
    const Json report = ask();
    EXPECT_EQ(report["sign_in"], c.sign_in) << c.auth_json;
    EXPECT_EQ(report["ready"], c.ready) << c.auth_json;
    EXPECT_EQ(report["tools"][0]["path"], (bin / "node").string());
    EXPECT_EQ(report["tools"][1]["path"], (bin / "codex").string());
    EXPECT_TRUE(report["tools"][2]["path"].is_null());
  }
  // auth.json is enough: the tool itself is never asked.
  EXPECT_FALSE(fs::exists(bin / "codex.ran"));
}

// Without Codex the check asks npm where its global folder is and tries a
// file there: a folder that takes none (Debian's /usr for a user; /proc here,
// where even root cannot write) gets the commands for a folder of the user's.
TEST_F(SetupEndpoint, TheCodexCommandFollowsWhetherNpmsGlobalFolderTakesFiles) {
  tool("node");
  const fs::path writable = home / "npm-prefix";
  fs::create_directories(writable / "lib" / "node_modules");
  struct Case {
    std::string npm_script;  // "" for no npm at all
    std::string first_line;
  };
  for (const auto& c : std::vector<Case>{
           {"echo '" + writable.string() + "'", "npm install -g @openai/codex"},
           {"echo /proc/1", "npm config set prefix ~/.npm-global"},
           {"echo /proc/1/nowhere", "npm config set prefix ~/.npm-global"},
           {"exit 1", "npm config set prefix ~/.npm-global"},
           {"", "npm config set prefix ~/.npm-global"},
       }) {
    fs::remove(bin / "npm");
    if (!c.npm_script.empty()) {
      std::ofstream(bin / "npm") << "#!/bin/sh\n[ \"$*\" = 'prefix -g' ] || exit 9\n" << c.npm_script << "\n";
      fs::permissions(bin / "npm", fs::perms::owner_all);
    }
    const Json fixes = ask()["fixes"];
    ASSERT_EQ(fixes.size(), 2u) << c.npm_script;
    const std::string command = fixes[0]["command"];
    EXPECT_EQ(command.substr(0, command.find('\n')), c.first_line) << c.npm_script;
  }
  EXPECT_TRUE(fs::is_empty(writable / "lib" / "node_modules")) << "the tried file is gone";
}

TEST_F(SetupEndpoint, UsageIsReadableOnceTheToolHasLoggedIt) {
  const fs::path log = home / ".codex" / "sessions" / "2026" / "12" / "16" / "rollout-1.jsonl";
  fs::create_directories(log.parent_path());
  std::ofstream(log) << R"({"type":"event_msg","payload":{"rate_limits":{"primary":{"used_percent":3,)"
                     << R"("window_minutes":300,"resets_at":4102444800},"secondary":{"used_percent":4,)"
                     << R"("window_minutes":10080,"resets_at":4102444800}}}})" << "\n";
  EXPECT_EQ(ask()["usage_readable"], true);
}

}  // namespace
}  // namespace mirune
