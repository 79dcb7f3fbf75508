#include "service/cast_jobs.h"
namespace mirune {
HttpReply api_cast_generate(const HttpRequest&) { return error_reply("未実装", 501); }
}  // namespace mirune
