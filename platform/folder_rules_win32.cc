// The folder rules' one question to the system, on Windows: whether a drive
// or a network share is there. A removed drive, an empty card reader and a
// share that cannot be reached all answer no, however long the network takes
// to say so.
#include "platform/folder_rules.h"

#include <windows.h>

#include "common/files.h"

namespace mirune {

bool folder_root_exists(const std::string& root) {
  const std::wstring top = utf8_path(root + "\\").wstring();
  return ::GetFileAttributesW(top.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace mirune
