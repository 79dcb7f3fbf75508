// The output root: stored in settings.json as the folder rules made it
// (platform/folder_rules.h), created on use, falling back to the default
// folder (and saying why) when it cannot be used; every root used in this run
// stays servable under /files/. Thread-safe: ROOTS_LOCK guards USED_ROOTS and
// settings.json.
#pragma once

#include <filesystem>
#include <vector>
#include <string>

#include "common/json.h"
#include "http/http_server.h"

namespace mirune {

// Fixes DEFAULT_OUT and SETTINGS_FILE (creating the support folder) and
// empties USED_ROOTS. Called once at start.
void init_settings();

Json load_settings();
std::filesystem::path out_root();
// Checks a typed or chosen folder by the folder rules, makes it, tries
// writing a file into it and stores it; returns it as stored. Throws with
// the Japanese reason when it cannot be one.
std::filesystem::path set_out_root(const std::string& path);
bool inside_roots(const std::filesystem::path& p);
// The output folders used in this run, the current one among them.
std::vector<std::filesystem::path> used_roots();
const std::filesystem::path& DEFAULT_OUT();

// GET /api/settings: {"out_dir", "default_out_dir", "out_dir_example": a
// full path of this system's kind, "out_dir_problem" only while the
// configured folder cannot be used: why, and that the default stands in,
// "wait_at_limit"}.
HttpReply api_settings(const HttpRequest& request);
HttpReply api_settings_reset(const HttpRequest& request);
// POST /api/settings/set {"path": text}: a typed output folder, checked and
// stored by set_out_root as a chosen one is (where no folder dialog can open).
HttpReply api_settings_set(const HttpRequest& request);
// Whether a Codex picture that meets the account's usage limit waits for the
// reset and goes on by itself (settings.json "wait_at_limit"; on unless it
// says false).
bool wait_at_limit();
// POST /api/settings/limit {"wait": true|false} -> {"wait_at_limit": bool}.
HttpReply api_settings_limit(const HttpRequest& request);

HttpReply api_files(const HttpRequest& request);

}  // namespace mirune
