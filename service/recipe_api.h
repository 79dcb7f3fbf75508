// The recipe core's endpoints: the part list, the prompt preview, the cast plan
// and the re-roll of one cast member.
#pragma once

#include <string>
#include <string_view>

#include "http/http_server.h"

namespace mirune {

HttpReply api_parts(const HttpRequest& request);

// The page with its first screen's data in place of the comment
// FIRST_SCREEN_MARK: the women's part list (a JSON script block the page reads
// instead of asking /api/parts) and preload links for the first thumbnails,
// so that they load beside the page's style sheet and modules. A page
// without the mark comes back as it is.
inline constexpr std::string_view FIRST_SCREEN_MARK = "<!--first-screen-->";
std::string with_first_screen(std::string page);
HttpReply api_preview(const HttpRequest& request);
HttpReply api_cast_plan(const HttpRequest& request);
// POST /api/cast/reroll {"fixed", "members", "index", "seed"}: a new member in
// place of members[index] that stays apart from the others; the reply is
// {"member": …, "labels": describe(member)}.
HttpReply api_cast_reroll(const HttpRequest& request);

}  // namespace mirune
