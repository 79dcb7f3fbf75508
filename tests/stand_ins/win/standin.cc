// The Windows stand-in tool: one console program whose first argument says
// what it does, so that the child-process tests can run the Win32 paths
// (quoting, .cmd tools, pipes, job objects) against a child they control.
// Output is raw bytes; arguments come from the wide command line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

void write(DWORD which, const std::string& bytes) {
  const HANDLE h = GetStdHandle(which);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr)) return;
    done += n;
  }
}

void out(const std::string& bytes) { write(STD_OUTPUT_HANDLE, bytes); }

std::string read_input() {
  std::string bytes;
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  return bytes;
}

// Starts this program again as `<self> sleep 60`, holding this one's standard
// handles (as a helper a tool starts would), and returns its process id.
DWORD start_sleeper() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep 60";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &info)) {
    return 0;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

}  // namespace

// args A B …   each argument as received, each followed by a NUL byte
// env NAME …   each variable's value (or "<unset>"), each followed by a NUL byte
// cwd          the working folder
// echo [S]     after S seconds (default 0), standard input to standard output, then "done" on standard error
// bytes        "a\xFFb" on standard output, a cut UTF-8 sequence on standard error
// big          2,000,000 'e' on standard error, then 3,000,000 'o' on standard output
// console      "console" when the process has a console window, else "none"
// write FILE T writes the text T to FILE
// exit N       ends with status N
// sleep S      sleeps S seconds
// tree FILE    starts a sleeping copy of itself, writes "<own pid> <copy's pid>"
//              to FILE, closes its output and sleeps 60 seconds
int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) out(utf8(argv[i]) + std::string(1, '\0'));
  } else if (mode == L"env") {
    for (int i = 2; i < argc; ++i) {
      const wchar_t* value = _wgetenv(argv[i]);
      out((value ? utf8(value) : "<unset>") + std::string(1, '\0'));
    }
  } else if (mode == L"cwd") {
    wchar_t folder[MAX_PATH * 4];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, folder);
    out(utf8(std::wstring(folder, n)));
  } else if (mode == L"echo") {
    if (argc > 2) Sleep(static_cast<DWORD>(_wtof(argv[2]) * 1000));
    out(read_input());
    write(STD_ERROR_HANDLE, "done");
  } else if (mode == L"bytes") {
    out("a\xFF" "b");
    write(STD_ERROR_HANDLE, "\xE3\x81");
  } else if (mode == L"big") {
    write(STD_ERROR_HANDLE, std::string(2000000, 'e'));
    out(std::string(3000000, 'o'));
  } else if (mode == L"console") {
    out(GetConsoleWindow() ? "console" : "none");
  } else if (mode == L"write" && argc > 3) {
    if (FILE* f = _wfopen(argv[2], L"wb")) {
      std::fputs(utf8(argv[3]).c_str(), f);
      std::fclose(f);
    }
  } else if (mode == L"exit" && argc > 2) {
    return _wtoi(argv[2]);
  } else if (mode == L"sleep" && argc > 2) {
    Sleep(static_cast<DWORD>(_wtof(argv[2]) * 1000));
  } else if (mode == L"tree" && argc > 2) {
    const DWORD sleeper = start_sleeper();
    if (FILE* f = _wfopen(argv[2], L"w")) {
      std::fprintf(f, "%lu %lu", GetCurrentProcessId(), sleeper);
      std::fclose(f);
    }
    CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
    CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
    Sleep(60000);
  } else {
    write(STD_ERROR_HANDLE, "unknown mode\n");
    return 2;
  }
  return 0;
}
