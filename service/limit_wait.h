// The wait at the Codex account's usage limit. A picture whose run meets the
// limit, and every Codex picture that would start while the limit lasts,
// waits (上限待ち) instead of failing: it gives its tool turn back, and goes
// on by itself, in the order the pictures began to wait, once the window has
// reset and a usage reading shows room. Bounded, never a loop: a picture
// that meets the limit again after its wait fails as it always did, and a
// reading still full at the reset holds the pictures at most once more.
// Thread-safe; one pause for the process.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/engine.h"
#include "http/http_server.h"
#include "service/job_folder.h"

namespace mirune {

// One picture of a job: its number from 1 as text, or "group", as the
// record's limit_wait names it.
struct LimitSlot {
  std::string job_id;
  std::string picture;
};

// How the pictures of one job are drawn: with the job's engine, into its
// folder, waiting at the limit as the setting says (the engine Codex only),
// and with Gemini when the user hands the waiting pictures over to it.
class PictureDrawer {
 public:
  PictureDrawer() = default;
  // The engine as the registry gives it for `engine_id`; both engines'
  // pictures go into `folder` only (drawing_into).
  PictureDrawer(const std::string& engine_id, const JobFolder& folder);

  // Draws one picture into `out` as GenerateFn does, and throws as it does.
  // Must be called while holding a turn of the tool gate, and returns
  // holding one (given back and taken again around a wait).
  std::string draw(const LimitSlot& slot, const std::string& prompt, const std::string& out,
                   const std::vector<std::string>& refs) const;

  const EngineEntry& engine() const { return engine_; }

 private:
  std::string draw_with_gemini(const LimitSlot& slot, const std::string& prompt, const std::string& out,
                               const std::vector<std::string>& refs) const;

  EngineEntry engine_;
  GenerateFn gemini_;  // empty when the job's engine is Gemini already
  int gemini_refs_ = 0;
  // The user's choice for this job's waiting pictures (kNone until one is
  // made): its later pictures (a cast's group picture after its members)
  // follow it while the limit holds, rather than waiting for Codex again.
  // Shared by the copies of one drawer.
  enum class Choice { kNone, kGemini, kFinish };
  std::shared_ptr<std::atomic<Choice>> choice_ = std::make_shared<std::atomic<Choice>>(Choice::kNone);
};

// The most resets one picture waits through: its first wait and, when the
// reading at the reset is still full, once more.
inline constexpr int LIMIT_HOLDS_MAX = 2;

// POST /api/limit {"id", "action": "finish" | "gemini"}: the job's pictures
// waiting at the limit end as failed (the usual usage-limit failure), or are
// drawn by Gemini now. 404 for an unknown job, 409 when none of its pictures
// waits (or Gemini is not installed).
HttpReply api_limit(const HttpRequest& request);

// GET /api/limit: {"waiting": pictures waiting, "until": seconds since the
// epoch or null, "window": "five_hour" | "week" | null, "runs_at_limit":
// Codex runs that met the limit since the start}.
HttpReply api_limit_state(const HttpRequest& request);

// At start, once the server is up: the pictures that were waiting when the
// program was last closed wait again in new jobs of their folders (or go on
// at once when their reset has passed), under the same names.
void resume_limit_waits();

// Marks the history entries (a page of GET /api/history, its folders in
// `root`) whose pictures wait at the limit: "limit_wait" {"pictures": numbers
// from 1 and "group", "until": seconds or null}.
void add_limit_waits(Json& page, const std::filesystem::path& root);

// Forgets the pause (tests; call while nothing waits).
void reset_limit_pause_for_testing();

}  // namespace mirune
