#include "service/recipe_api.h"
namespace mirune {
HttpReply api_parts(const HttpRequest&) { return error_reply("未実装", 501); }
HttpReply api_preview(const HttpRequest&) { return error_reply("未実装", 501); }
HttpReply api_cast_plan(const HttpRequest&) { return error_reply("未実装", 501); }
}  // namespace mirune
