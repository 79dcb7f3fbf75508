/*
 * Each function here does nothing; quota() and api_quota() return JSON null.
 */
#include "service/quota.h"
namespace mirune {
void init_quota() {}
Json quota() { return nullptr; }
void refresh_quota() {}
void _requota_after_job() {}
HttpReply api_quota(const HttpRequest&) { return json_reply(nullptr); }
}  // namespace mirune
