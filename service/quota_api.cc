#include "service/quota_api.h"

#include <chrono>
#include <thread>

#include "engines/codex_quota.h"

namespace mirune {

HttpReply api_quota(const HttpRequest& request) {
  if (request.target.find("refresh=1") != std::string::npos) {
    std::thread([] { codex_quota().refresh(); }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return json_reply(codex_quota().report());
}

}  // namespace mirune
