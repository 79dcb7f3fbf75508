// Cast jobs: every member drawn at once, lineup sheets, group illustration.
#pragma once

#include "service/http_server.h"

namespace mirune {

HttpReply api_cast_generate(const HttpRequest& request);

}  // namespace mirune
