#include "service/setup_check.h"

#include "engines/codex_account.h"
#include "engines/codex_quota.h"
#include "engines/engine.h"
#include "platform/env.h"

namespace mirune {
namespace {

struct ToolRow {
  const char* id;
  const char* name;
  bool required;  // agy draws with Gemini only, which a first picture does not need
};

constexpr ToolRow kTools[] = {
    {"node", "Node.js", true},
    {"codex", "Codex CLI", true},
    {"agy", "agy（Gemini 用）", false},
};

std::string node_command(const std::string& platform) {
  if (platform == "mac") return "brew install node";
  if (platform == "windows") return "winget install OpenJS.NodeJS.LTS";
  return "sudo apt install nodejs npm";
}

bool found(const Json& tools, const char* id) {
  const auto it = tools.find(id);
  return it != tools.end() && it->is_string();
}

}  // namespace

std::string this_platform() {
  if (IS_WIN) return "windows";
  if (IS_MAC) return "mac";
  return "linux";
}

Json setup_report(const SetupFindings& findings, const std::string& platform) {
  Json tools = Json::array();
  for (const auto& row : kTools) {
    tools.push_back(Json{{"id", row.id},
                         {"name", row.name},
                         {"path", found(findings.tools, row.id) ? findings.tools.at(row.id) : Json(nullptr)},
                         {"required", row.required}});
  }
  const bool node = found(findings.tools, "node");
  const bool codex = found(findings.tools, "codex");
  const bool signed_in = findings.sign_in == "chatgpt";

  // In the order they must be run: npm comes with Node.js, and the sign-in
  // is the Codex tool's own command.
  Json fixes = Json::array();
  if (!node) fixes.push_back(Json{{"id", "node"}, {"title", "Node.js を入れる"}, {"command", node_command(platform)}});
  if (!codex)
    fixes.push_back(Json{{"id", "codex"}, {"title", "Codex CLI を入れる"}, {"command", "npm install -g @openai/codex"}});
  if (!signed_in)
    fixes.push_back(Json{{"id", "sign_in"},
                         {"title", findings.sign_in == "api_key" ? "ChatGPT でサインインし直す（API キーでは描けません）"
                                                                  : "ChatGPT でサインインする"},
                         {"command", "codex login"}});

  return Json{{"platform", platform},
              {"tools", tools},
              {"sign_in", findings.sign_in},
              {"usage_readable", findings.usage_readable},
              {"ready", node && codex && signed_in},
              {"fixes", fixes}};
}

HttpReply api_setup(const HttpRequest&) {
  SetupFindings findings;
  findings.tools = tool_status();
  // Without the tool only auth.json can tell; codex_sign_in runs nothing then.
  const std::string codex = findings.tools["codex"].is_string() ? findings.tools["codex"].get<std::string>() : "";
  findings.sign_in = sign_in_word(codex_sign_in(codex));
  const Json usage = codex_quota().report();
  findings.usage_readable = usage.is_object() && usage.contains("five_hour");
  return json_reply(setup_report(findings, this_platform()));
}

}  // namespace mirune
