// The Windows stand-in tool: one console program whose first argument says
// what it does. As `exec …` and `login status` it is the Codex tool, as
// `agy …` the Antigravity tool, each behaving as its POSIX stand-in does
// (tests/stand_ins/README.md) as far as the service relies on it; the other
// modes let the child-process tests run the Win32 paths (quoting, .cmd
// tools, pipes, job objects) against a child they control.
// Output is raw bytes; arguments come from the wide command line.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <random>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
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
void err(const std::string& bytes) { write(STD_ERROR_HANDLE, bytes); }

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

// Creates `folder` and every missing folder above it.
void make_folders(const std::wstring& folder) {
  for (size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1)) {
    CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryW(folder.c_str(), nullptr);
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring home() { return env_or(L"USERPROFILE", L"C:\\"); }

// Sleeps until the caller ends this process: the stop tests need a tool
// that runs until it is stopped.
[[noreturn]] void hang() {
  for (;;) Sleep(INFINITE);
}

void delay() { Sleep(static_cast<DWORD>(_wtof(env_or(L"MIRUNE_STANDIN_DELAY", L"0").c_str()) * 1000)); }

// ---- ids, times and pictures --------------------------------------------------

std::mt19937_64& random_bits() {
  static std::mt19937_64 bits = [] {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return std::mt19937_64(static_cast<unsigned long long>(counter.QuadPart) ^ (GetCurrentProcessId() * 2654435761u));
  }();
  return bits;
}

long long epoch_ms() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<long long>((ticks - 116444736000000000ull) / 10000);
}

std::string hex(unsigned long long value, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 15];
  return text;
}

std::string uuid4() {
  const unsigned long long a = random_bits()(), b = random_bits()();
  return hex(a >> 32, 8) + "-" + hex(a >> 16, 4) + "-4" + hex(a, 3) + "-" + hex(8 | (b >> 62), 1) + hex(b >> 48, 3) +
         "-" + hex(b, 12);
}

// A time-ordered UUID (version 7), as the Codex tool names its sessions.
std::string uuid7() {
  const unsigned long long ms = static_cast<unsigned long long>(epoch_ms());
  const unsigned long long b = random_bits()();
  return hex(ms >> 16, 8) + "-" + hex(ms, 4) + "-7" + hex(b >> 52, 3) + "-" + hex(8 | ((b >> 50) & 3), 1) +
         hex(b >> 38, 3) + "-" + hex(b, 12);
}

// The UTC time as 2025-01-02T03:04:05Z.
std::string utc_stamp() {
  SYSTEMTIME t;
  GetSystemTime(&t);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

std::string base64_decode(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const size_t value = kAlphabet.find(c);
    if (value == std::string::npos) continue;  // '=' padding
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return bytes;
}

// The POSIX stand-ins' 96 x 128 figure (standin_lib.sh): a real picture, since
// the service decodes it for small versions, lineup sheets and conversions.
std::string picture_png() {
  return base64_decode(
      "iVBORw0KGgoAAAANSUhEUgAAAGAAAACACAIAAAB7vvvtAAADJElEQVR4XmN8/eEXwyjAHQJMo4GDPwRGA4hhNIAoyiSjKWg0BTGMpiBaVjSjW"
      "Ww0i41mMYbRLDaArdnRMmi0DBotg0bLIIbRMohh0ILRQnq0kB4tpEcL6dFCmmG0kGYYqmC0FhutxUZrMZrmXpYBLBv435wj3vaPIkYD4tQBmFkl"
      "KVwwA4XOIUXXAKIwaJADi27BRKcAomLQ0DmY6FHN0yh0gCFFO5Ph0UDbFEQHD0B8QrscR8MURLfQoWlSolUA0TN0IImIRjbSJIDoHzq0CyPqB9B"
      "AhQ6NwojKATSwoUOLMBrtzTPgB9QMoMGQfKieiKgWQIMndKgbRqNZjC5ZbLAlHyomotEURPsUNDiTD7US0WgKomM1zzAcAaUpaDDnL6rkstEsNp"
      "rFKMv4oyloNAWNpiCaVp6jWWw0i41msdEsNpAt9NEyaLQMGi2DRsug0TKIYfACSgvpgVoZR3yIUujC0VpstBYb8FpsMOcyyt02msXoksUGZyKii"
      "qtGUxC9CunBloio5R5qpqDBE0ZUdMloFqNvO2gwJCLquoH6KWhgw4jqttMkiw1UGNHCXlqVQfQPIxrZSMNCmp5hRDu76LEdiqYrQGgdDfSo5mnn"
      "Bzok0tEdhwTaQaN7VgdfAMFdxD+665lh6IPRvtjomPSAj0kzDGswmsVGs9hoFqNpFh/NYqNZbDSLjWaxgWxHDNgJVL3LHpHq7+IoOfoHFV1782Q"
      "ECq4QoVtg0SOAqBgumOFF65CibQDRNGiQA4t2wUSrAKJb0NA6mKgfQAMSNLQLJiq3pAc8dIAhRV03UDOABkPoQJISFV1CnSw2eIIGrZqjvPCmQg"
      "oatKFDlexGaQAN5tChSnajKIAGf+hQHkbkB9BQCR0Kw4jMABpaoUNJGJETQEMxdMgOo9EhVwb8gOQAGrrJh7xERFoADfXQISOMSAig4RE6pIbRa"
      "BlEpTJoOCUfkhLRaAqiRgoafsmH+EQ0moIoTkHDNfkQmYhGUxC1W9IMIwwQSEHDO38Rk8tGs9hoFqOsTBhNQRSkoJFQABEshkZT0GgZNFoG0bRl"
      "NprFRrMYZQkMAJRB4uUo3stkAAAAAElFTkSuQmCC");
}

// The modes of this run, as " a b c ": the words of the tool's variable
// (blanks or commas between them) and every "standin-<mode>" of the request.
std::string modes_of(const wchar_t* variable, const std::string& request) {
  std::string modes = " " + utf8(env_or(variable, L"")) + " ";
  for (char& c : modes) {
    if (c == ',') c = ' ';
  }
  const std::string mark = "standin-";
  for (size_t at = request.find(mark); at != std::string::npos; at = request.find(mark, at + 1)) {
    size_t end = at + mark.size();
    while (end < request.size() && (std::islower(static_cast<unsigned char>(request[end])) ||
                                    std::isdigit(static_cast<unsigned char>(request[end])))) {
      ++end;
    }
    modes += request.substr(at + mark.size(), end - at - mark.size()) + " ";
  }
  return modes;
}

bool has(const std::string& modes, const char* mode) {
  return modes.find(" " + std::string(mode) + " ") != std::string::npos;
}

// ---- the Codex tool -----------------------------------------------------------

std::wstring codex_home() { return env_or(L"CODEX_HOME", home() + L"\\.codex"); }

// `login status`: the sign-in as the real tool reports it, on standard error.
int codex_login_status() {
  const std::string modes = modes_of(L"MIRUNE_STANDIN_CODEX", "");
  if (has(modes, "nologin")) {
    err("Not logged in\n");
    return 1;
  }
  err(has(modes, "apikey") ? "API key configured - ***\nAuthentication is checked when you send a request.\n"
                           : "Logged in using ChatGPT\n");
  return 0;
}

struct CodexCall {
  std::wstring reply_file;  // -o; empty without one
  std::vector<std::wstring> images;
  bool ephemeral = false;
  std::wstring request;  // the request argument; "-" or none: standard input
};

// Reads `exec`'s arguments as the real tool does: -i takes every following
// argument that is not a flag (so a "-" after it is one more image) and
// splits values at commas. False, with the tool's message, on a bad one.
bool parse_exec(int argc, wchar_t** argv, CodexCall& call) {
  for (int i = 2; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const bool takes_value = arg == L"-s" || arg == L"--sandbox" || arg == L"--enable" || arg == L"-m" ||
                             arg == L"--model" || arg == L"-o" || arg == L"--output-last-message";
    if (takes_value) {
      if (i + 1 >= argc) {
        err("error: a value is required for '" + utf8(arg) + "'\n");
        return false;
      }
      ++i;
      if (arg == L"-o" || arg == L"--output-last-message") call.reply_file = argv[i];
    } else if (arg == L"--skip-git-repo-check") {
    } else if (arg == L"--ephemeral") {
      call.ephemeral = true;
    } else if (arg == L"-i" || arg == L"--image") {
      int taken = 0;
      for (; i + 1 < argc && (argv[i + 1][0] != L'-' || std::wstring(argv[i + 1]) == L"-"); ++i, ++taken) {
        const std::wstring value = argv[i + 1];
        for (size_t start = 0; start <= value.size();) {
          const size_t comma = std::min(value.find(L',', start), value.size());
          call.images.push_back(value.substr(start, comma - start));
          start = comma + 1;
        }
      }
      if (taken == 0) {
        err("error: a value is required for '--image <FILE>...'\n");
        return false;
      }
    } else if (arg == L"--") {
      if (i + 1 < argc) call.request = argv[i + 1];
      return true;
    } else if (arg != L"-" && arg[0] == L'-') {
      err("error: unexpected argument '" + utf8(arg) + "' found\n");
      return false;
    } else {
      call.request = arg;
    }
  }
  return true;
}

// The run's log with one rate-limit line, where the usage bars read it:
// sessions\YYYY\MM\DD\rollout-<local time>-<session>.jsonl.
void write_rollout(const CodexCall& call, const std::string& session, const std::string& modes,
                   const std::string& five_hour) {
  if (call.ephemeral) return;
  SYSTEMTIME t;
  GetLocalTime(&t);
  wchar_t day[32], stamp[32];
  std::swprintf(day, 32, L"%04u\\%02u\\%02u", t.wYear, t.wMonth, t.wDay);
  std::swprintf(stamp, 32, L"%04u-%02u-%02uT%02u-%02u-%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  const std::wstring folder = codex_home() + L"\\sessions\\" + day;
  make_folders(folder);
  const long long now = epoch_ms() / 1000;
  const std::string week = utf8(env_or(L"MIRUNE_STANDIN_WEEK", L"40.0"));
  const std::string limits =
      has(modes, "nolimits")
          ? "\"primary\":null,\"secondary\":null"
          : "\"primary\":{\"used_percent\":" + five_hour + ",\"window_minutes\":300,\"resets_at\":" +
                std::to_string(now + 3600) + "},\"secondary\":{\"used_percent\":" + week +
                ",\"window_minutes\":10080,\"resets_at\":" + std::to_string(now + 259200) + "}";
  write_file(folder + L"\\rollout-" + stamp + L"-" + wide(session) + L".jsonl",
             "{\"timestamp\":\"" + utc_stamp() + "\",\"type\":\"session_meta\",\"payload\":{\"id\":\"" + session +
                 "\"}}\n{\"timestamp\":\"" + utc_stamp() +
                 "\",\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"rate_limits\":{\"limit_id\":"
                 "\"codex\",\"limit_name\":null," +
                 limits + ",\"credits\":null}}}\n");
}

// The tool's last words, twice, and a failed run.
int fail_with(const std::string& reason) {
  err("ERROR: " + reason + "\nERROR: " + reason + "\n");
  return 1;
}

void reconnect_noise() {
  for (int n = 1; n <= 5; ++n) err("ERROR: Reconnecting... " + std::to_string(n) + "/5\n");
}

// hangafterfirst: the first run of a request claims it (a folder named by
// the request's hash below %USERPROFILE%); later runs of the same text find
// it claimed.
bool claimed_before(const std::string& request) {
  unsigned long long hash = 14695981039346656037ull;
  for (const char c : request) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  const std::wstring claim = home() + L"\\.standin-first-" + wide(hex(hash, 16));
  return !CreateDirectoryW(claim.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS;
}

// Draws into generated_images\<session>\call_<n>.png and gives its path.
std::wstring draw_codex_picture(const std::string& session, const std::string& modes, const std::string& request) {
  const std::wstring folder = codex_home() + L"\\generated_images\\" + wide(session);
  make_folders(folder);
  const std::wstring picture = folder + L"\\call_" + std::to_wstring(10 + random_bits()() % 90) +
                               (has(modes, "upper") ? L".PNG" : L".png");
  // After the picture's end: the run's session, so that each run's file
  // differs, and the request, so that a test sees it arrived whole.
  write_file(picture, picture_png() + "\nstand-in run " + session + "\n" + request);
  return picture;
}

// `exec …`: the Codex tool as the Codex engine runs it. Standard error has
// the banner with "session id:" and the request; standard output the final
// message alone; the -o file exists from the start, empty until the turn
// ends, and then holds the final message without a line end.
int codex_exec(int argc, wchar_t** argv) {
  CodexCall call;
  if (!parse_exec(argc, argv, call)) return 2;
  const std::string request = call.request.empty() || call.request == L"-" ? read_input() : utf8(call.request);
  const std::string modes = modes_of(L"MIRUNE_STANDIN_CODEX", request);
  if (!call.reply_file.empty()) write_file(call.reply_file, "");

  if (has(modes, "nologin")) {
    err("Error: Not logged in. Run `codex login` or set CODEX_API_KEY.\n");
    return 1;
  }
  for (const std::wstring& image : call.images) {
    if (!is_file(image)) {
      err("Error: could not read image '" + utf8(image) + "'\n");
      return 1;
    }
  }
  const std::string session = uuid7();
  wchar_t folder[MAX_PATH * 4];
  const DWORD folder_size = GetCurrentDirectoryW(MAX_PATH * 4, folder);
  err("OpenAI Codex v0.177.3 (stand-in)\n--------\nworkdir: " + utf8(std::wstring(folder, folder_size)) +
      "\nmodel: gpt-stand-in\nprovider: openai\napproval: on-request\nsandbox: read-only\n"
      "reasoning effort: none\nreasoning summaries: none\n" +
      (has(modes, "nosession") ? "" : "session id: " + session + "\n") + "--------\nuser\n" + request + "\n");

  if (has(modes, "hangafterfirst") && claimed_before(request)) hang();
  if (has(modes, "hang")) hang();
  delay();

  const std::string five_hour = utf8(env_or(L"MIRUNE_STANDIN_FIVE_HOUR", L"12.5"));
  if (has(modes, "401")) {
    err(utc_stamp() + " ERROR codex_login::auth::manager: Failed to refresh token status=401 Unauthorized\n");
    return fail_with("Your access token could not be refreshed because your refresh token has expired. "
                     "Please log out and sign in again.");
  }
  if (has(modes, "429")) {
    write_rollout(call, session, modes, "100.0");
    return fail_with("You\xE2\x80\x99ve hit your usage limit. Try again later.");
  }
  if (has(modes, "500")) {
    reconnect_noise();
    return fail_with("We\xE2\x80\x99re currently experiencing high demand, which may cause temporary errors.");
  }
  if (has(modes, "cut")) {
    write_rollout(call, session, modes, five_hour);
    reconnect_noise();
    return fail_with("stream disconnected before completion: Transport error: network error: error decoding "
                     "response body");
  }

  std::string final = "ok";
  if (request.find("Generate exactly one image") != std::string::npos) {
    if (has(modes, "apikey")) {
      final = "No image tool was offered to me.";
    } else if (has(modes, "noimage")) {
      final = "I could not generate an image this time.";
    } else {
      final = "1: " + utf8(draw_codex_picture(session, modes, request));
    }
  }
  write_rollout(call, session, modes, five_hour);
  err("codex\n" + final + "\ntokens used\n30\n");
  if (!call.reply_file.empty()) write_file(call.reply_file, final);
  out(final + "\n");
  return 0;
}

// ---- the Antigravity tool ------------------------------------------------------

// The reply at the end of standard output, after a log line, and the end of
// the run (exit 0 even for a failed turn, as the real tool does).
int agy_reply(const std::string& modes, const std::string& status, const std::string& conversation = "") {
  out(has(modes, "bracelog") ? "[agy] {debug} cached credentials loaded\n" : "Loaded cached credentials.\n");
  if (conversation.empty()) {
    out("{\n  \"status\": \"" + status + "\",\n  \"response\": \"\"\n}\n");
  } else {
    out("{\n  \"status\": \"" + status + "\",\n  \"conversation_id\": \"" + conversation +
        "\",\n  \"response\": \"done\"\n}\n");
  }
  if (has(modes, "garbage")) out("Done in 3.2s.\n");
  return 0;
}

// The reference copies that the request's read step names
// ("1. このフォルダの ref1.png、ref2.png を view_file で読む…"); none without one.
std::vector<std::string> named_copies(const std::string& request) {
  const std::string start = "1. このフォルダの ", end = " を view_file で読む", separator = "、";
  size_t at = request.rfind(start, 0) == 0 ? 0 : request.find("\n" + start);
  if (at == std::string::npos) return {};
  at = request.find(start, at) + start.size();
  const std::string names = request.substr(at, request.find(end, at) - at);
  std::vector<std::string> copies;
  for (size_t from = 0; from <= names.size();) {
    const size_t next = std::min(names.find(separator, from), names.size());
    copies.push_back(names.substr(from, next - from));
    from = next + separator.size();
  }
  return copies;
}

// `agy -p <request> --output-format json --print-timeout <N>s`: reads its
// standard input to the end first (a caller that leaves a pipe open there
// waits for ever, as with the real tool), checks the reference copies in its
// working folder and draws into
// %USERPROFILE%\.gemini\antigravity-cli\brain\<conversation id>\. Its
// arguments start at argv[first].
int agy(int argc, wchar_t** argv, int first) {
  std::string request;
  bool have_request = false;
  for (int i = first; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const std::wstring value = i + 1 < argc ? argv[i + 1] : L"";
    if ((arg == L"-p" || arg == L"--prompt") && i + 1 < argc) {
      request = utf8(value);
      have_request = true;
    } else if (arg == L"--output-format" && value == L"json") {
    } else if (arg == L"--print-timeout" && value.size() > 1 && value.back() == L's' &&
               value.find_first_not_of(L"0123456789") == value.size() - 1) {
    } else {
      err("error: unknown option or value '" + utf8(arg) + "'\n");
      return 2;
    }
    ++i;
  }
  if (!have_request) {
    err("error: interactive mode is not available here\n");
    return 2;
  }
  if (GetFileType(GetStdHandle(STD_INPUT_HANDLE)) != FILE_TYPE_CHAR) read_input();

  const std::string modes = modes_of(L"MIRUNE_STANDIN_AGY", request);
  err("agy (stand-in): print mode\n");
  if (has(modes, "nologin")) return agy_reply(modes, "error: not signed in");
  if (has(modes, "noconv")) return agy_reply(modes, "error: quota exhausted");
  if (has(modes, "hang")) hang();
  delay();
  for (const std::string& copy : named_copies(request)) {
    if (!is_file(wide(copy))) return agy_reply(modes, "error: view_file could not read " + copy);
  }

  const std::string conversation = uuid4();
  const std::wstring brain = home() + L"\\.gemini\\antigravity-cli\\brain\\" + wide(conversation);
  make_folders(brain);
  if (!has(modes, "noimage")) {
    write_file(brain + L"\\image_" + std::to_wstring(epoch_ms()) + L".png", picture_png());
  }
  return agy_reply(modes, "success", conversation);
}

// The program's file name without folder and extension, in lower case.
std::wstring own_name() {
  wchar_t self[MAX_PATH * 4];
  std::wstring name(self, GetModuleFileNameW(nullptr, self, MAX_PATH * 4));
  name = name.substr(name.find_last_of(L"\\/") + 1);
  name = name.substr(0, name.rfind(L'.'));
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name;
}

}  // namespace

// Copied as agy.exe it is the Antigravity tool whatever its arguments: the
// tool's request always holds line breaks, which no .cmd tool can be given.
//
// exec …       the Codex tool: see codex_exec
// login status the Codex tool's sign-in report: see codex_login_status
// agy …        the Antigravity tool: see agy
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
  if (own_name() == L"agy") return agy(argc, argv, 1);
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"exec") return codex_exec(argc, argv);
  if (mode == L"login" && argc > 2 && std::wstring(argv[2]) == L"status") return codex_login_status();
  if (mode == L"agy") return agy(argc, argv, 2);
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
    err("done");
  } else if (mode == L"bytes") {
    out("a\xFF" "b");
    err("\xE3\x81");
  } else if (mode == L"big") {
    err(std::string(2000000, 'e'));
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
    err("unknown mode\n");
    return 2;
  }
  return 0;
}
