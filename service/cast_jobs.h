// Cast jobs: every member drawn at once into one cast folder, then the lineup
// sheets and, when asked, one group illustration from the members' images.
// The records live in JOBS under LOCK (service/jobs.h).
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "service/http_server.h"

namespace mirune {

HttpReply api_cast_generate(const HttpRequest& request);

// Runs cast job `job_id` (already in JOBS) on the calling thread and ends it:
// done is set also when something fails before any member is drawn, with
// the reason in errors. `engine` is the id as requested (see run_job).
void run_cast_job(const std::string& job_id, const std::string& style, const std::vector<Json>& members,
                  bool group, const Json& engine);

}  // namespace mirune
