// The folder rules' one question to the system, on POSIX systems: there are
// no drives, and every folder hangs below "/".
#include "platform/folder_rules.h"

namespace mirune {

bool folder_root_exists(const std::string&) { return true; }

}  // namespace mirune
