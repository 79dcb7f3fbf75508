// The recipe core's endpoints: the part list, the prompt preview, the cast plan.
#pragma once

#include "service/http_server.h"

namespace mirune {

HttpReply api_parts(const HttpRequest& request);
HttpReply api_preview(const HttpRequest& request);
HttpReply api_cast_plan(const HttpRequest& request);

}  // namespace mirune
