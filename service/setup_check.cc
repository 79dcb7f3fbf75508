#include "service/setup_check.h"

#include <exception>
#include <filesystem>

#include "common/text.h"
#include "engines/codex_account.h"
#include "engines/codex_quota.h"
#include "engines/engine.h"
#include "platform/env.h"
#include "platform/folder_probe.h"
#include "platform/process.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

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

const std::string CODEX_PACKAGE = "npm install -g @openai/codex";

// Whether Codex can go where npm puts global packages. On Linux only when
// known: Debian's npm (which the Node.js fix installs) needs root there.
bool global_install_works(const SetupFindings& findings, const std::string& platform) {
  if (platform == "windows") return true;
  if (platform == "mac") return findings.npm_global_writable.value_or(true);
  return findings.npm_global_writable.value_or(false);
}

// The commands that install Codex into the user's own npm folder and put it
// on the PATH of this terminal and of the next ones.
std::string user_prefix_commands(const std::string& platform) {
  const std::string rc = platform == "mac" ? "~/.zshrc" : "~/.bashrc";
  return "npm config set prefix ~/.npm-global\n" + CODEX_PACKAGE +
         "\n"
         "echo 'export PATH=\"$HOME/.npm-global/bin:$PATH\"' >> " +
         rc +
         "\n"
         "export PATH=\"$HOME/.npm-global/bin:$PATH\"";
}

Json codex_fix(const SetupFindings& findings, const std::string& platform) {
  if (global_install_works(findings, platform))
    return Json{{"id", "codex"}, {"title", "Codex CLI を入れる"}, {"command", CODEX_PACKAGE}};
  return Json{{"id", "codex"},
              {"title", "Codex CLI を自分用のフォルダに入れる（npm の共通のフォルダは管理者用で、sudo なしでは書き込めないため）"},
              {"command", user_prefix_commands(platform)}};
}

// Whether `npm install -g` may write where npm puts global packages: tried
// in <prefix>/lib/node_modules, or the nearest folder above it that exists
// (npm makes the rest); nothing when npm cannot be asked.
std::optional<bool> npm_global_writable() {
  const std::optional<std::string> npm = find_tool("npm");
  if (!npm) return std::nullopt;
  ProcessOptions options;
  options.argv = {*npm, "prefix", "-g"};
  options.env = child_env();
  options.timeout_seconds = 60;
  options.creation_flags = hidden_window();
  std::string prefix;
  try {
    const ProcessResult run = run_process(options);
    if (run.exit_code != 0) return std::nullopt;
    prefix = trim(run.out);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (prefix.empty() || prefix.find('\n') != std::string::npos || !utf8_path(prefix).is_absolute()) return std::nullopt;
  fs::path folder = utf8_path(prefix) / "lib" / "node_modules";
  std::error_code ec;
  while (!fs::exists(folder, ec) && folder.has_relative_path()) folder = folder.parent_path();
  return write_probe_problem(folder).empty();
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
  if (!codex) fixes.push_back(codex_fix(findings, platform));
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
  // Asked only when Codex is to be installed: npm takes a moment to answer.
  if (codex.empty() && this_platform() != "windows") findings.npm_global_writable = npm_global_writable();
  return json_reply(setup_report(findings, this_platform()));
}

}  // namespace mirune
