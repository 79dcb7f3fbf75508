// The recipe core's endpoints: the part list, the prompt preview, the cast plan
// and the re-roll of one cast member.
#pragma once

#include "service/http_server.h"

namespace mirune {

HttpReply api_parts(const HttpRequest& request);
HttpReply api_preview(const HttpRequest& request);
HttpReply api_cast_plan(const HttpRequest& request);
// POST /api/cast/reroll {"fixed", "members", "index", "seed"}: a new member in
// place of members[index] that stays apart from the others; the reply is
// {"member": …, "labels": describe(member)}.
HttpReply api_cast_reroll(const HttpRequest& request);

}  // namespace mirune
