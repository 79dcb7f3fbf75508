// The environment layer's Windows half: wide environment text, tool look-up
// with PATHEXT, the Windows tool folders and the home folder. Built for
// Windows only; the child is the Windows stand-in tool.
#include "platform/env.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>

#include "platform/known_folder.h"
#include "platform/process.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

// Gives the wide form that _wputenv_s needs, by way of the UTF-8 path conversion.
std::wstring wide(const std::string& text) { return utf8_path(text).wstring(); }

// Declared first: setup_path runs once per process, and this test wants it to
// see the PATH it sets.
TEST(FindToolWin32, FindsABatchToolThroughPathext) {
  testing::TempDir dir;
  // The folder name has a space and non-ASCII letters, so the wide conversion and the splitting of
  // PATH are tested on it.
  const fs::path tools = dir.path() / utf8_path("道具 箱");
  fs::create_directories(tools);
  std::ofstream(tools / "codex.cmd") << "@echo off\r\n";
  // "agy" has no PATHEXT extension. command_names tries only "agy" plus each extension, never the
  // bare name, so the file is not found.
  std::ofstream(tools / "agy") << "no extension: not a command\r\n";
  const std::string old_path = get_env("PATH").value_or("");
  // The folder is put first so it is searched before any other codex; it is set in wide form
  // because the path is not ASCII.
  ASSERT_EQ(_wputenv_s(L"PATH", (tools.wstring() + L";" + wide(old_path)).c_str()), 0);

  const auto codex = find_tool("codex");
  ASSERT_TRUE(codex.has_value());
  // The found name carries the extension as PATHEXT writes it (e.g. "codex.CMD"), so the file is
  // compared by identity, not by text.
  EXPECT_TRUE(fs::equivalent(utf8_path(*codex), tools / "codex.cmd")) << *codex;
  EXPECT_EQ(find_tool("agy"), std::nullopt);
  // A name that already ends in a PATHEXT extension is tried bare first, so it comes back exactly
  // as written.
  EXPECT_EQ(find_tool("codex.cmd").value_or(""), path_utf8(tools / "codex.cmd"));
  _wputenv_s(L"PATH", wide(old_path).c_str());
}

TEST(EnvironmentWin32, WideNamesAndValuesReachTheChild) {
  // This variable is set only through the Win32 call; child_env still copies it because it reads
  // GetEnvironmentStringsW.
  ASSERT_TRUE(SetEnvironmentVariableW(L"MIRUNE_名前", L"値 ✓ %x%"));
  ASSERT_EQ(_wputenv_s(L"MIRUNE_GREETING", L"こんにちは"), 0);
  EXPECT_EQ(get_env("MIRUNE_GREETING"), "こんにちは");
  // Windows looks up variable names regardless of letter case.
  EXPECT_EQ(get_env("mirune_greeting"), "こんにちは");

  const Environment env = child_env();
  ProcessOptions options;
  options.argv = {MIRUNE_WIN_STANDIN, "env", "MIRUNE_名前", "MIRUNE_GREETING"};
  options.env = env;
  options.timeout_seconds = 30;
  options.creation_flags = hidden_window();
  const auto result = run_process(options);
  // The child prints each requested value followed by a NUL byte, in argument order; "%x%" stays
  // literal.
  EXPECT_EQ(result.out, std::string("値 ✓ %x%") + '\0' + "こんにちは" + '\0');
  // The variables are removed afterwards: a null value deletes one, and an empty value through
  // _wputenv_s removes the other.
  SetEnvironmentVariableW(L"MIRUNE_名前", nullptr);
  _wputenv_s(L"MIRUNE_GREETING", L"");
}

TEST(ToolDirsWin32, IncludeTheWindowsInstallFolders) {
  const auto appdata = get_env("APPDATA").value_or("");
  const auto local = get_env("LOCALAPPDATA").value_or("");
  // Without both variables win_join would form relative folders, and the expected entries below
  // would not match.
  ASSERT_FALSE(appdata.empty());
  ASSERT_FALSE(local.empty());
  const auto& dirs = TOOL_DIRS();
  for (const std::string& expected :
       {appdata + "\\npm", local + "\\Programs\\nodejs", std::string("C:\\Program Files\\nodejs"),
        local + "\\Volta\\bin", local + "\\Programs\\OpenAI\\Codex\\bin", local + "\\agy\\bin"}) {
    EXPECT_NE(std::find(dirs.begin(), dirs.end(), expected), dirs.end()) << expected;
  }
  // C:\opt and C:\usr could be made by any local user: never searched.
  for (const std::string& posix : {"/opt/homebrew/bin", "/usr/local/bin"}) {
    EXPECT_EQ(std::find(dirs.begin(), dirs.end(), posix), dirs.end()) << posix;
  }
}

// Documents moved by OneDrive: the shell's User Shell Folders entry says where
// it is now, and that is where results go, not %USERPROFILE%\Documents.
TEST(KnownFolderWin32, FollowsARedirectedDocumentsFolder) {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  HKEY folders = nullptr;
  // The test changes the per-user shell folder entry and puts it back at the end, so it needs both
  // query and set access.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &folders), ERROR_SUCCESS);
  std::wstring before(1024, L'\0');
  // bytes starts as the buffer's capacity and holds the length of the saved value on return, ready
  // for the restore.
  DWORD type = 0, bytes = static_cast<DWORD>(before.size() * sizeof(wchar_t));
  const bool had = RegQueryValueExW(folders, L"Personal", nullptr, &type, reinterpret_cast<BYTE*>(before.data()),
                                    &bytes) == ERROR_SUCCESS;
  // The value is REG_EXPAND_SZ holding %USERPROFILE%, so known_folder must expand it.
  const std::wstring moved = L"%USERPROFILE%\\OneDrive\\ドキュメント";
  ASSERT_EQ(RegSetValueExW(folders, L"Personal", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(moved.c_str()),
                           static_cast<DWORD>((moved.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);

  const auto profile = get_env("USERPROFILE").value_or("");
  const auto documents = known_folder(KnownFolder::kDocuments);
  EXPECT_EQ(documents_dir(), utf8_path(profile) / "OneDrive" / utf8_path("ドキュメント"));
  ASSERT_TRUE(documents.has_value());
  EXPECT_EQ(*documents, documents_dir());

  // The old value is put back with its old type and length; if there was none, the value is
  // deleted.
  if (had) {
    RegSetValueExW(folders, L"Personal", 0, type, reinterpret_cast<const BYTE*>(before.data()), bytes);
  } else {
    RegDeleteValueW(folders, L"Personal");
  }
  RegCloseKey(folders);
  // After the restore, documents_dir and known_folder agree again on the original folder.
  EXPECT_EQ(documents_dir(), known_folder(KnownFolder::kDocuments).value_or(""));
}

TEST(KnownFolderWin32, DataFoldersAreTheRoamingAndLocalOnes) {
  const auto roaming = known_folder(KnownFolder::kRoamingAppData);
  const auto local = known_folder(KnownFolder::kLocalAppData);
  ASSERT_TRUE(roaming && local);
  EXPECT_TRUE(fs::equivalent(*roaming, utf8_path(get_env("APPDATA").value_or(""))));
  EXPECT_TRUE(fs::equivalent(*local, utf8_path(get_env("LOCALAPPDATA").value_or(""))));
  // cache_dir and support_dir rely on the local and roaming folders being different.
  EXPECT_NE(*roaming, *local);
}

TEST(HomeDirWin32, IsTheUserProfile) {
  const auto profile = get_env("USERPROFILE");
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(home_dir(), utf8_path(*profile));
  // On Windows a backslash after the tilde counts as a separator, and make_preferred turns "a/b"
  // into backslashes.
  EXPECT_EQ(expand_home("~\\a/b"), (utf8_path(*profile) / "a" / "b").make_preferred());
  EXPECT_EQ(expand_home("~x"), utf8_path("~x"));
}

}  // namespace
}  // namespace mirune
