// A failure said in words the user can read: the standard library's own
// messages (a file-system error's "filesystem error: cannot create
// directory: Permission denied [...]") are English and name no remedy, so
// every message that may reach the page passes through here first.
#pragma once

#include <exception>
#include <string>
#include <system_error>

namespace mirune {

// The reason an operating-system error code names, in Japanese ("書き込む
// 権限がありません"); a code without words of its own as "エラー番号 N".
std::string error_code_text(const std::error_code& code);

// The exception's message for the user: a file-system error as
// "ファイルやフォルダを扱えません: <path>（<reason>）", another system
// error as its reason, anything else as its own (Japanese) message.
std::string failure_text(const std::exception& failure);

}  // namespace mirune
