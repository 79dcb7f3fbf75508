#include "engines/engine.h"

#include <filesystem>

#include "engines/codex.h"
#include "engines/codex_account.h"
#include "engines/gemini.h"
#include "platform/env.h"

namespace mirune {
namespace {

std::vector<EngineEntry>& registry() {
  static std::vector<EngineEntry> entries;
  return entries;
}

}  // namespace

void init_engines() {
  init_codex_bin();
  init_agy_bin();
  registry() = {
      {"codex", "ChatGPT（Codex）",
       [](const std::string& prompt, const std::string& out, const std::vector<std::string>& refs) {
         return codex::generate(prompt, out, refs);
       },
       99, CODEX()},
      {"gemini", "Gemini（Antigravity）",
       [](const std::string& prompt, const std::string& out, const std::vector<std::string>& refs) {
         return gemini::generate(prompt, out, refs);
       },
       gemini::MAX_REFS, AGY()},
  };
}

const std::vector<EngineEntry>& ENGINES() { return registry(); }

void set_engines_for_testing(std::vector<EngineEntry> entries) { registry() = std::move(entries); }

Json tool_status() {
  const auto codex = find_tool("codex");
  const auto agy = find_tool("agy");
  const auto node = find_tool("node");
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json status = Json::object();
  status["codex"] = text_or_null(codex);
  status["agy"] = text_or_null(agy);
  status["node"] = text_or_null(node);
  status["codex_ready"] = codex.has_value() && node.has_value();
  return status;
}

Json engines() {
  Json list = Json::array();
  for (const auto& entry : registry()) {
    // Anything at the path counts, even a file that cannot run: checking more
    // (running it, asking for a sign-in) would take too long for the page.
    std::error_code ec;
    const bool available = !entry.bin.empty() && fs::exists(fs::symlink_status(utf8_path(entry.bin), ec));
    // A tool that is there but cannot take the engine's request is not
    // offered, and the page says why instead of "not found".
    const std::string unusable = available && entry.id == "gemini" ? gemini::unusable_tool_reason(entry.bin) : "";
    Json item{{"id", entry.id}, {"ja", entry.ja}, {"max_refs", entry.max_refs}, {"available", available && unusable.empty()}};
    if (!unusable.empty()) item["unusable"] = unusable;
    // Codex draws only for a ChatGPT sign-in: the page warns before the first
    // picture fails. Only what the files say, without running the tool.
    if (entry.id == "codex" && available) item["sign_in"] = sign_in_word(codex_sign_in_on_file());
    list.push_back(std::move(item));
  }
  return list;
}

const EngineEntry& gen_for(const std::string& engine) {
  for (const auto& entry : registry()) {
    if (entry.id == engine) return entry;
  }
  return registry().at(0);
}

}  // namespace mirune
