#include "service/limit_wait.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "engines/codex_failure.h"
#include "engines/codex_quota.h"
#include "common/files.h"
#include "common/log.h"
#include "http/request.h"
#include "platform/env.h"
#include "results/records.h"
#include "platform/process.h"
#include "service/job_table.h"
#include "service/redo.h"
#include "service/settings.h"
#include "service/tool_gate.h"

namespace mirune {
namespace {

// How long the pause waits between usage readings while no reset time is
// known: each reading is a small Codex request, never a picture.
constexpr long long UNKNOWN_RECHECK_SECONDS = 300;

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The window a reading shows full, and when it resets: the later one when
// both are.
struct FullWindow {
  std::string window;
  long long resets = 0;
};

std::optional<FullWindow> full_window(const RateLimits& limits, long long now) {
  std::optional<FullWindow> full;
  if (limits.primary_used >= 100 && limits.primary_resets > now) full = FullWindow{"five_hour", limits.primary_resets};
  if (limits.secondary_used >= 100 && limits.secondary_resets > now &&
      (!full || limits.secondary_resets > full->resets))
    full = FullWindow{"week", limits.secondary_resets};
  return full;
}

// Where the waiting pictures are kept across a restart.
std::filesystem::path waits_file() { return support_dir() / "limit_wait.json"; }

// What a waiting picture does next (kStopped: its job was stopped).
enum class Next { kWait, kGo, kFinish, kGemini, kStopped };

struct Waiter {
  std::string job_id;
  std::string picture;
  std::string folder;   // the job's result folder, where the picture goes
  bool group_after = false;  // a cast member whose cast's group picture is still to come
  int holds = 0;        // resets it has waited for, this one included
  bool gemini = false;  // Gemini で描く is offered for it
  Next next = Next::kWait;
  long long turn = -1;  // the tool-gate turn reserved for it when it goes
};

class LimitPause {
 public:
  // Whether a Codex picture about to start must wait instead.
  bool active() {
    std::lock_guard<std::mutex> lock(mu_);
    return active_locked(now_seconds());
  }

  void note_run_at_limit() {
    std::lock_guard<std::mutex> lock(mu_);
    ++runs_at_limit_;
  }

  // A run met the limit with `message`: the pause begins (or goes on), with
  // the reset the newest usage reading shows, else the one the tool's words
  // name, else none known.
  void begin(const std::string& message) {
    const long long now = now_seconds();
    std::optional<FullWindow> full;
    if (const std::optional<RateLimits> reading = codex_quota().latest()) full = full_window(*reading, now);
    if (!full) {
      if (const auto said = codex::retry_time_of_reason(message, now); said && *said > now) full = FullWindow{"", *said};
    }
    std::lock_guard<std::mutex> lock(mu_);
    message_ = message;
    if (active_locked(now) && until_) return;  // the pause of this window already
    paused_ = true;
    until_ = full ? std::optional(full->resets) : std::nullopt;
    window_ = full ? full->window : "";
    checked_ = 0;
    show_all_locked();
  }

  // The picture `slot` waits (its turn of the tool gate given back) until it
  // may go on, is finished or handed to Gemini by the user, or its job is
  // stopped. Returns holding a turn again, as the caller came.
  Next wait(const LimitSlot& slot, int& holds, bool gemini) {
    ToolGate& gate = tool_gate();
    const std::stop_token stop = current_stop_token();
    gate.leave();
    std::unique_lock<std::mutex> lock(mu_);
    Waiter waiter{slot.job_id, slot.picture, "", false, holds + 1, gemini};
    auto place = waiters_.insert(waiters_.end(), &waiter);
    show_locked(waiter);
    save_locked();
    if (!watching_) {
      watching_ = true;
      std::thread([this] { watch(); }).detach();
    }
    cv_.notify_all();
    cv_.wait(lock, stop, [&] { return waiter.next != Next::kWait; });
    waiters_.erase(place);
    hide_locked(waiter);
    save_locked();
    holds = waiter.holds;
    const Next next = waiter.next;
    lock.unlock();
    cv_.notify_all();

    long long turn = waiter.turn;
    if (next == Next::kGemini) turn = gate.reserve(1);
    if ((next == Next::kGo || next == Next::kGemini) && gate.enter(turn, stop)) return next;
    gate.count_in();  // finished, stopped: the caller gives back a turn all the same
    return next == Next::kFinish ? Next::kFinish : Next::kStopped;
  }

  // The user's choice for the job's waiting pictures; false when none waits
  // (or Gemini is not offered).
  bool decide(const std::string& job_id, Next next) {
    std::lock_guard<std::mutex> lock(mu_);
    bool any = false;
    for (Waiter* waiter : waiters_) {
      if (waiter->job_id != job_id || waiter->next != Next::kWait) continue;
      if (next == Next::kGemini && !waiter->gemini) return false;
      waiter->next = next;
      any = true;
    }
    cv_.notify_all();
    return any;
  }

  std::string message() {
    std::lock_guard<std::mutex> lock(mu_);
    return message_;
  }

  Json state() {
    std::lock_guard<std::mutex> lock(mu_);
    const auto waiting = std::count_if(waiters_.begin(), waiters_.end(),
                                       [](const Waiter* w) { return w->next == Next::kWait; });
    return Json{{"waiting", waiting},
                {"until", until_ ? Json(*until_) : Json()},
                {"window", window_.empty() ? Json() : Json(window_)},
                {"runs_at_limit", runs_at_limit_}};
  }

  // {"pictures", "until"} of the pictures of `folder` that wait; null when none does.
  Json of_folder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mu_);
    Json pictures = Json::array();
    for (const Waiter* waiter : waiters_) {
      if (waiter->next != Next::kWait || waiter->folder != folder) continue;
      if (waiter->picture == "group") pictures.push_back("group");
      else pictures.push_back(std::stoi(waiter->picture));
    }
    if (pictures.empty()) return nullptr;
    std::sort(pictures.begin(), pictures.end(), picture_order);
    return Json{{"pictures", pictures}, {"until", until_ ? Json(*until_) : Json()}};
  }

  void reset() {
    std::lock_guard<std::mutex> lock(mu_);
    paused_ = false;
    until_.reset();
    window_.clear();
    message_.clear();
    runs_at_limit_ = 0;
  }

 private:
  // Paused while pictures wait, or until the known reset when none does
  // (a new job's pictures then wait without a run spent on the limit).
  bool active_locked(long long now) const {
    return paused_ && (!waiters_.empty() || (until_ && now < *until_));
  }

  // The one thread that follows a pause: at the reset (or, with none known,
  // at once and then every UNKNOWN_RECHECK_SECONDS) it reads the usage and
  // lets the pictures go, or holds them once more.
  void watch() {
    std::unique_lock<std::mutex> lock(mu_);
    while (waiting_locked()) {
      const long long now = now_seconds();
      const long long due = until_ ? *until_ : checked_ + UNKNOWN_RECHECK_SECONDS;
      if (now < due) {
        // In slices: the wall clock may jump, and a new pause may move the time.
        cv_.wait_for(lock, std::chrono::seconds(std::min<long long>(due - now, 1)));
        continue;
      }
      lock.unlock();
      codex_quota().refresh();
      const std::optional<RateLimits> reading = codex_quota().latest();
      lock.lock();
      decide_by_reading_locked(reading, now_seconds());
    }
    watching_ = false;
    if (waiters_.empty() && !(until_ && now_seconds() < *until_)) paused_ = false;
  }

  bool waiting_locked() const {
    return std::any_of(waiters_.begin(), waiters_.end(), [](const Waiter* w) { return w->next == Next::kWait; });
  }

  void decide_by_reading_locked(const std::optional<RateLimits>& reading, long long now) {
    checked_ = now;
    if (!reading) {
      until_.reset();
      window_.clear();
      show_all_locked();
      return;
    }
    if (const std::optional<FullWindow> full = full_window(*reading, now)) {
      // Still full at the reset: held once more. A first reading that only
      // tells the time (none was known) holds no one longer than the first wait.
      const bool at_reset = until_.has_value();
      until_ = full->resets;
      window_ = full->window;
      for (Waiter* waiter : waiters_) {
        if (waiter->next != Next::kWait || !at_reset) continue;
        if (waiter->holds >= LIMIT_HOLDS_MAX) waiter->next = Next::kFinish;
        else ++waiter->holds;
      }
      show_all_locked();
      cv_.notify_all();
      return;
    }
    // Room again: every waiting picture goes, in the order it began to wait.
    ToolGate& gate = tool_gate();
    for (Waiter* waiter : waiters_) {
      if (waiter->next != Next::kWait) continue;
      waiter->turn = gate.reserve(1);
      waiter->next = Next::kGo;
    }
    paused_ = false;
    until_.reset();
    window_.clear();
    cv_.notify_all();
  }

  void show_locked(Waiter& waiter) {
    job_table().update(waiter.job_id, [&](JobRecord& record) {
      waiter.folder = record.folder.value_or("");
      waiter.group_after = record.cast && record.want_group && !record.group && waiter.picture != "group";
      if (std::find(record.limit_pictures.begin(), record.limit_pictures.end(), waiter.picture) ==
          record.limit_pictures.end())
        record.limit_pictures.push_back(waiter.picture);
      record.limit_until = until_;
      record.limit_window = window_;
      record.limit_gemini = waiter.gemini;
    });
  }

  void show_all_locked() {
    save_locked();
    for (Waiter* waiter : waiters_) {
      if (waiter->next == Next::kWait) show_locked(*waiter);
    }
  }

  void hide_locked(const Waiter& waiter) {
    job_table().update(waiter.job_id, [&](JobRecord& record) { std::erase(record.limit_pictures, waiter.picture); });
  }

  // The waiting pictures as the support folder keeps them for the next
  // start: {"until", "window", "pictures": [{"folder", "picture"}]}. A
  // failed write keeps the pictures waiting in this run all the same.
  void save_locked() {
    Json pictures = Json::array();
    std::vector<std::string> groups;  // folders whose group picture comes after their members
    for (const Waiter* waiter : waiters_) {
      if (waiter->next != Next::kWait || waiter->folder.empty()) continue;
      pictures.push_back({{"folder", waiter->folder}, {"picture", waiter->picture}});
      if (waiter->group_after && std::find(groups.begin(), groups.end(), waiter->folder) == groups.end())
        groups.push_back(waiter->folder);
    }
    for (const std::string& folder : groups) pictures.push_back({{"folder", folder}, {"picture", "group"}});
    const Json kept = {{"until", until_ ? Json(*until_) : Json()},
                       {"window", window_.empty() ? Json() : Json(window_)},
                       {"pictures", pictures}};
    try {
      write_text_file(waits_file(), recipe_json(kept));
    } catch (const std::exception& e) {
      log_failure("上限待ちの記録", e.what());
    }
  }

 public:
  // The pause as the last run left it, when its reset is still ahead.
  // The kept pictures are forgotten: each is kept again as it waits.
  void restore(std::optional<long long> until, const std::string& window) {
    std::lock_guard<std::mutex> lock(mu_);
    if (until && *until > now_seconds()) {
      paused_ = true;
      until_ = until;
      window_ = window;
    }
    save_locked();
  }

 private:
  std::mutex mu_;  // taken before the job table's lock and the tool gate's, never after
  std::condition_variable_any cv_;
  std::list<Waiter*> waiters_;  // in the order they began to wait; each lives on its picture's thread
  bool paused_ = false;
  bool watching_ = false;
  std::optional<long long> until_;
  std::string window_;
  long long checked_ = 0;  // the last reading's time
  std::string message_;    // the tool's words when the limit was last met
  long long runs_at_limit_ = 0;
};

LimitPause& limit_pause() {
  static auto* pause = new LimitPause;  // never destroyed: waiting threads may outlive exit handlers
  return *pause;
}

bool gemini_offered() {
  for (const Json& row : engines()) {
    if (row["id"] == "gemini") return row["available"] == true;
  }
  return false;
}

}  // namespace

PictureDrawer::PictureDrawer(const std::string& engine_id, const JobFolder& folder) : engine_(gen_for(engine_id)) {
  engine_.gen = drawing_into(folder, std::move(engine_.gen));
  if (engine_.id != "codex") return;
  const EngineEntry& gemini = gen_for("gemini");
  if (gemini.id != "gemini") return;
  gemini_ = drawing_into(folder, gemini.gen);
  gemini_refs_ = gemini.max_refs;
}

std::string PictureDrawer::draw(const LimitSlot& slot, const std::string& prompt, const std::string& out,
                                const std::vector<std::string>& refs) const {
  if (engine_.id != "codex") return engine_.gen(prompt, out, refs);
  LimitPause& pause = limit_pause();
  if (*choice_ != Choice::kNone && wait_at_limit() && pause.active()) {
    if (*choice_ == Choice::kGemini) return draw_with_gemini(slot, prompt, out, refs);
    throw EngineError("usage_limit", pause.message());
  }
  int holds = 0;
  for (;;) {
    if (!(wait_at_limit() && pause.active())) {
      try {
        return engine_.gen(prompt, out, refs);
      } catch (const EngineError& e) {
        if (e.cause() != "usage_limit") throw;
        pause.note_run_at_limit();
        // Met again after a wait, or not to be waited for: fails as it always did.
        if (holds > 0 || !wait_at_limit()) throw;
        pause.begin(e.what());
      }
    } else if (holds >= LIMIT_HOLDS_MAX) {
      throw EngineError("usage_limit", pause.message());
    }
    switch (pause.wait(slot, holds, static_cast<bool>(gemini_) && gemini_offered())) {
      case Next::kGo: continue;
      case Next::kGemini:
        *choice_ = Choice::kGemini;
        return draw_with_gemini(slot, prompt, out, refs);
      case Next::kFinish:
        *choice_ = Choice::kFinish;
        throw EngineError("usage_limit", pause.message());
      case Next::kWait:
      case Next::kStopped: throw EngineError("stopped", ProcessStopped().what());
    }
  }
}

std::string PictureDrawer::draw_with_gemini(const LimitSlot& slot, const std::string& prompt, const std::string& out,
                                            const std::vector<std::string>& refs) const {
  if (static_cast<int>(refs.size()) <= gemini_refs_) return gemini_(prompt, out, refs);
  // The group picture needs every member's picture; a single character's
  // sheets are hints, and the first ones are kept.
  if (slot.picture == "group") {
    throw EngineError("too_many_refs", "Gemini は参照画像が" + std::to_string(gemini_refs_) + "枚までのため、" +
                                           std::to_string(refs.size()) + "人の集合絵は描けません");
  }
  return gemini_(prompt, out, std::vector<std::string>(refs.begin(), refs.begin() + gemini_refs_));
}

HttpReply api_limit(const HttpRequest& request) {
  const Json body = json_body(request);
  const std::string id = text_field(body, "id");
  const std::string action = text_field(body, "action");
  if (action != "finish" && action != "gemini")
    return error_reply("action には finish か gemini を指定してください", 400);
  if (!job_table().snapshot(id)) return error_reply("その生成は見つかりません", 404);
  if (action == "gemini" && !gemini_offered())
    return error_reply("Gemini（Antigravity）が見つからないため、Gemini では描けません", 409);
  if (!limit_pause().decide(id, action == "finish" ? Next::kFinish : Next::kGemini))
    return error_reply("この生成には、上限が戻るのを待っている画像がありません", 409);
  return json_reply({{"ok", true}});
}

HttpReply api_limit_state(const HttpRequest&) { return json_reply(limit_pause().state()); }

void add_limit_waits(Json& page, const std::filesystem::path& root) {
  if (!page.contains("entries") || !page["entries"].is_array()) return;
  for (Json& entry : page["entries"]) {
    if (!entry.contains("folder") || !entry["folder"].is_string()) continue;
    const std::string folder = entry.contains("folder_path") && entry["folder_path"].is_string()
                                   ? entry["folder_path"].get<std::string>()
                                   : path_utf8(root / utf8_path(entry["folder"].get<std::string>()));
    Json waits = limit_pause().of_folder(folder);
    if (!waits.is_null()) entry["limit_wait"] = std::move(waits);
  }
}

void reset_limit_pause_for_testing() { limit_pause().reset(); }

void resume_limit_waits() {
  Json kept;
  try {
    kept = Json::parse(read_file(waits_file()));
  } catch (...) {
    return;  // none kept, or not ours to read: nothing waits
  }
  if (!kept.is_object()) return;
  const auto until = kept.find("until");
  const auto window = kept.find("window");
  limit_pause().restore(until != kept.end() && until->is_number_integer() ? std::optional(until->get<long long>())
                                                                          : std::nullopt,
                        window != kept.end() && window->is_string() ? window->get<std::string>() : "");
  // Folder by folder in the order they were kept; each picture waits again
  // (or goes at once, the reset being past) as its job asks to draw it.
  std::vector<std::pair<std::string, std::vector<std::string>>> folders;
  const auto pictures = kept.find("pictures");
  if (pictures == kept.end() || !pictures->is_array()) return;
  for (const Json& picture : *pictures) {
    if (!picture.is_object() || !picture.contains("folder") || !picture["folder"].is_string() ||
        !picture.contains("picture") || !picture["picture"].is_string())
      continue;
    const std::string folder = picture["folder"];
    auto it = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == folder; });
    if (it == folders.end()) it = folders.insert(folders.end(), {folder, {}});
    it->second.push_back(picture["picture"]);
  }
  for (const auto& [folder, names] : folders) continue_pictures(utf8_path(folder), names);
}

}  // namespace mirune
