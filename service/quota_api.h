// The endpoint of the Codex account's usage (engines/codex_quota.h).
#pragma once

#include "http/http_server.h"

namespace mirune {

// GET /api/quota...: "refresh=1" anywhere in the target starts a refresh and
// waits 0.1 s; the reply is codex_quota().report().
HttpReply api_quota(const HttpRequest& request);

}  // namespace mirune
