// The setup check: what a first picture needs on this system (Node.js, the
// Codex tool and a ChatGPT sign-in; agy only for Gemini), what is found, and
// for each missing piece the command the user types to fix it, as it works
// on this system. Nothing is installed or signed in here: the check only
// looks (and, to learn whether npm's global folder takes files, writes one
// there and removes it).
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "http/http_server.h"

namespace mirune {

// What the check saw, before it is put into words for the page.
struct SetupFindings {
  Json tools;             // tool_status(): {"codex", "agy", "node"}: path or null
  std::string sign_in;    // "chatgpt", "api_key", "none" or "unknown"
  bool usage_readable = false;
  // Whether `npm install -g` may write where it puts packages (Debian's npm
  // puts them below /usr, which needs root); nothing when unknown.
  std::optional<bool> npm_global_writable;
};

// The reply for the page: {"platform": "mac" | "windows" | "linux",
// "tools": [{"id", "name", "path" (or null), "required"}], "sign_in",
// "usage_readable", "ready" (Codex can draw: node, codex and a ChatGPT
// sign-in), "fixes": [{"id", "title", "command"}] in the order to run them}.
// A command may be several lines, each typed as it stands. Codex goes into
// npm's global folder where the user may write there (Windows' is the
// user's own); elsewhere, and on Linux wherever that is not known, into a
// folder of the user's (~/.npm-global), with the line that puts it on PATH.
// `platform` is passed in so that every system's commands can be checked.
Json setup_report(const SetupFindings& findings, const std::string& platform);

// This system's name as setup_report takes it.
std::string this_platform();

// GET /api/setup: looks afresh on every call (the tools' paths, auth.json or
// `codex login status`, the usage logs) and answers setup_report.
HttpReply api_setup(const HttpRequest& request);

}  // namespace mirune
