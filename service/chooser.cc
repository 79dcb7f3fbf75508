#include "service/chooser.h"
namespace mirune {
std::optional<std::string> choose_folder(const std::string&) { return std::nullopt; }
void open_in_finder(const std::string&) {}
int run_inline_tool(const std::vector<std::string>&) { return 2; }
HttpReply api_settings_choose(const HttpRequest&) { return error_reply("未実装", 501); }
HttpReply api_open(const HttpRequest&) { return error_reply("未実装", 501); }
}  // namespace mirune
