// The job endpoints: start a single-character or a cast job, read the records
// of this run's jobs (one, or all of them) as the page sees them, stop one.
#pragma once

#include "http/http_server.h"

namespace mirune {

HttpReply api_generate(const HttpRequest& request);       // POST /api/generate
HttpReply api_cast_generate(const HttpRequest& request);  // POST /api/cast/generate
HttpReply api_job(const HttpRequest& request);            // GET /api/job/<id>
HttpReply api_jobs(const HttpRequest& request);           // GET /api/jobs: {"jobs": [oldest first]}
HttpReply api_stop(const HttpRequest& request);           // POST /api/stop {"id"}: stops a job

}  // namespace mirune
