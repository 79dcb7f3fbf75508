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

std::wstring env_or(const wchar_t* name, const std::wstring& fallback) {
  const wchar_t* value = _wgetenv(name);
  return value && *value ? value : fallback;
}

bool write_file(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  return std::fclose(f) == 0;
}

// A new random session id in the form Codex prints.
std::wstring session_id() {
  unsigned char bytes[16];
  for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
  wchar_t text[40];
  std::swprintf(text, 40, L"%02x%02x%02x%02x-%02x%02x-4%x%02x-8%x%02x-%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1],
                bytes[2], bytes[3], bytes[4], bytes[5], bytes[6] & 15, bytes[7], bytes[8] & 15, bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// The PNG signature: the engine copies the picture and never decodes it.
const std::string PNG_BYTES = "\x89PNG\r\n\x1a\n";

// `exec …`: the Codex tool as the Codex engine runs it (the POSIX stand-in's
// main path and its `nologin` mode, chosen by MIRUNE_STANDIN_CODEX).
int codex_exec(int argc, wchar_t** argv) {
  std::wstring reply_file;
  bool request_on_input = false;
  for (int i = 2; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"-o" && i + 1 < argc) {
      reply_file = argv[++i];
    } else if (arg == L"-i" && i + 1 < argc) {
      const DWORD attributes = GetFileAttributesW(argv[++i]);
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        write(STD_ERROR_HANDLE, "Error: cannot read image " + utf8(argv[i]) + "\n");
        if (!reply_file.empty()) write_file(reply_file, "");
        return 1;
      }
    } else if (arg == L"-" && i == argc - 1) {
      request_on_input = true;
    }
  }
  const std::string request = request_on_input ? read_input() : "";
  if (env_or(L"MIRUNE_STANDIN_CODEX", L"") == L"nologin") {
    write(STD_ERROR_HANDLE, "Error: Not logged in. Run `codex login` first.\n");
    if (!reply_file.empty()) write_file(reply_file, "");
    return 1;
  }
  std::srand(GetTickCount() ^ GetCurrentProcessId());
  const std::wstring session = session_id();
  write(STD_ERROR_HANDLE, "OpenAI Codex\n--------\nsession id: " + utf8(session) + "\n");
  std::string answer = "ok";
  if (request.find("Generate exactly one image") != std::string::npos) {
    const std::wstring home = env_or(L"USERPROFILE", L"C:\\");
    std::wstring folder = home + L"\\.codex";
    CreateDirectoryW(folder.c_str(), nullptr);
    folder += L"\\generated_images";
    CreateDirectoryW(folder.c_str(), nullptr);
    folder += L"\\" + session;
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring picture = folder + L"\\exec-" + session_id() + L".png";
    // The picture, then the request it was drawn for: each run's file differs.
    write_file(picture, PNG_BYTES + request);
    answer = "1: " + utf8(picture);
  }
  if (!reply_file.empty()) write_file(reply_file, answer + "\n");
  out(answer + "\n");
  return 0;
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
// exec …       the Codex tool: see codex_exec
// tree FILE    starts a sleeping copy of itself, writes "<own pid> <copy's pid>"
//              to FILE, closes its output and sleeps 60 seconds
int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"exec") return codex_exec(argc, argv);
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
