// The endpoint of the Codex account's usage (engines/codex_quota.h), with the
// pictures each window still holds (service/picture_cost.h).
#pragma once

#include "http/http_server.h"

namespace mirune {

// GET /api/quota...: "refresh=1" anywhere in the target starts a refresh and
// waits 0.1 s; the reply is codex_quota().report(), to which a report with
// figures adds "pictures_left" ({"five_hour": n, "week": m}, a key for each
// window whose cost per picture is learned) once any is. Each request notes
// the newest reading for the learning.
HttpReply api_quota(const HttpRequest& request);

}  // namespace mirune
