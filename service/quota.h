// The Codex quota monitor: the five-hour and weekly usage read from the Codex
// tool's own logs, and a refresh that makes it write a fresh one.
#pragma once

#include "common/json.h"
#include "service/http_server.h"

namespace mirune {

void init_quota();
Json quota();
void refresh_quota();
void _requota_after_job();

HttpReply api_quota(const HttpRequest& request);

}  // namespace mirune
