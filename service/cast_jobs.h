// Cast jobs: every member drawn at once into one cast folder, then the lineup
// sheets and, when asked, one group illustration from the members' images.
// The records live in the job table (service/job_table.h).
#pragma once

#include <string>
#include <vector>

#include "common/json.h"

namespace mirune {

// Runs cast job `job_id` (already in the job table) on the calling thread and ends it:
// done is set also when something fails before any member is drawn, with
// the reason in errors. `engine` is the id as requested (see run_job).
void run_cast_job(const std::string& job_id, const std::string& style, const std::vector<Json>& members,
                  bool group, const Json& engine);

// A member's name as the request carried it ("" when it has none; a value
// that is no text as its JSON text).
std::string cast_member_name(const Json& member);

}  // namespace mirune
