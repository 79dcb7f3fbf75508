/*
 * Serves the usage endpoint. It can start a detached Codex refresh, then reads the monitor's
 * report. When a usage reading exists and the report has figures, it adds how many pictures each
 * window still allows.
 */
#include "service/quota_api.h"

#include <chrono>
#include <thread>

#include "engines/codex_quota.h"
#include "service/picture_cost.h"

namespace mirune {

HttpReply api_quota(const HttpRequest& request) {
  // This is a plain substring test, so "refresh=10" or "/api/quotas/refresh=1" also start a
  // refresh, but "refresh=0" does not.
  if (request.target.find("refresh=1") != std::string::npos) {
    std::thread([] { codex_quota().refresh(); }).detach();
    // The refresh thread is detached, so the reply never waits for it. The short sleep only gives
    // it a head start before the report is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Json report = codex_quota().report();
  const std::optional<RateLimits> reading = note_codex_usage();
  if (reading && report.is_object() && report.contains("five_hour")) {
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    Json left = picture_cost().pictures_left(*reading, now);
    if (!left.empty()) report["pictures_left"] = std::move(left);
  }
  return json_reply(report);
}

}  // namespace mirune
