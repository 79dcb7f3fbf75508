#include "service/jobs.h"
namespace mirune {
std::mutex& LOCK() { static std::mutex m; return m; }
std::map<std::string, Json>& JOBS() { static std::map<std::string, Json> j; return j; }
HttpReply api_generate(const HttpRequest&) { return error_reply("未実装", 501); }
HttpReply api_job(const HttpRequest&) { return error_reply("未実装", 501); }
}  // namespace mirune
