// Generation jobs: the job table, its lock, and single-character jobs.
// LOCK guards JOBS and every field of every record; it is held only for
// short updates, never during an engine call or a file write.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "common/json.h"
#include "service/http_server.h"

namespace mirune {

inline constexpr int MAX_CANDIDATES = 4;

std::mutex& LOCK();
std::map<std::string, Json>& JOBS();  // guarded by LOCK()

HttpReply api_generate(const HttpRequest& request);
HttpReply api_job(const HttpRequest& request);

}  // namespace mirune
