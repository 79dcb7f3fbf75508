// Choosing the output folder in the system's dialog (in a child process) and
// opening folders in the file manager.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/http_server.h"

namespace mirune {

std::optional<std::string> choose_folder(const std::string& start);
void open_in_finder(const std::string& p);
int run_inline_tool(const std::vector<std::string>& args);

HttpReply api_settings_choose(const HttpRequest& request);
HttpReply api_open(const HttpRequest& request);

}  // namespace mirune
