// The Win32 half of the child-process layer: CreateProcessW with a UTF-16
// command line quoted the way the C runtime splits it, pipes drained by one
// thread each so that neither stream can fill up and stall the child, and a
// time-out that ends the child with everything it started (a job object).
//
// Only the three handles of this child are inherited (an explicit handle
// list), so a child started at the same moment by another thread never holds
// this child's pipes open. Batch files (npm installs tools as .cmd) run
// through cmd.exe with every argument escaped for it; an argument that
// cmd.exe cannot be given safely is refused instead of being passed on.
#include "platform/process.h"

#include "common/quoted.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <thread>

#include "common/text.h"

namespace mirune {
namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

// The system's message for an error code, as UTF-8 without the final line break.
std::string system_message(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length ? std::wstring(buffer, length) : L"error " + std::to_wstring(error);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return narrow(text);
}

[[noreturn]] void throw_start_failure(const std::string& program, DWORD error) {
  throw std::runtime_error("起動できません: " + quoted_literal(program) + "（" + system_message(error) + "）");
}

// A handle closed when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// One argument as the C runtime's command-line splitter reads it back.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      quoted.append(backslashes * 2, L'\\');  // they precede the closing quote
      break;
    }
    if (arg[i] == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
      quoted.push_back(L'"');
    } else {
      quoted.append(backslashes, L'\\');
      quoted.push_back(arg[i]);
    }
  }
  quoted.push_back(L'"');
  return quoted;
}

// One argument for cmd.exe running a batch file. cmd.exe reads the line
// before the batch file's own splitting does: the argument is quoted unless it
// holds only characters that mean nothing to either, a quote inside is doubled,
// and each % is followed by a no-op substring of %cd% so that no variable is
// ever expanded. Line breaks end a command for cmd.exe and cannot be passed
// safely, so an argument holding one is refused.
std::wstring quote_for_cmd(const std::wstring& arg) {
  if (arg.find_first_of(L"\r\n") != std::wstring::npos || arg.find(L'\0') != std::wstring::npos) {
    throw std::runtime_error("バッチファイルの道具には改行を含む引数を渡せません");
  }
  bool quote = arg.empty() || arg.back() == L'\\';
  for (wchar_t c : arg) {
    const bool safe = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                      std::wcschr(L"#$*+-./:?@\\_", c) != nullptr;
    if ((c < 0x80 && !safe) || std::iswcntrl(c)) quote = true;
  }
  std::wstring text = quote ? L"\"" : L"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      if (c == L'"') {
        text.append(backslashes, L'\\');  // 2n backslashes before a doubled quote
        text.push_back(L'"');
      } else if (c == L'%') {
        text += L"%%cd:~,";
      }
      backslashes = 0;
    }
    text.push_back(c);
  }
  if (quote) {
    text.append(backslashes, L'\\');
    text.push_back(L'"');
  }
  return text;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring lower_ascii(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::vector<std::wstring> split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    const std::wstring piece = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::wstring::npos) return pieces;
    start = end + 1;
  }
}

std::wstring lookup(const std::optional<Environment>& env, const std::string& name) {
  if (env) {
    for (const auto& [key, value] : *env) {
      if (_stricmp(key.c_str(), name.c_str()) == 0) return widen(value);
    }
    return {};
  }
  const auto value = get_env(name);
  return value ? widen(*value) : std::wstring();
}

// The program to start: a path as it is (or with an extension of PATHEXT), a
// bare name looked up in the PATH that the child gets, as the shell would.
std::wstring resolve_program(const std::string& name, const std::optional<Environment>& env) {
  const std::wstring wide = widen(name);
  std::wstring pathext = lookup(env, "PATHEXT");
  if (pathext.empty()) pathext = L".COM;.EXE;.BAT;.CMD";
  const auto extensions = split(pathext, L';');
  auto with_extensions = [&](const std::wstring& base) -> std::wstring {
    if (is_file(base) && base.find_last_of(L'.') != std::wstring::npos &&
        base.find_last_of(L'.') > base.find_last_of(L"\\/")) {
      return base;
    }
    for (const auto& extension : extensions) {
      if (is_file(base + extension)) return base + extension;
    }
    return is_file(base) ? base : std::wstring();
  };
  if (wide.find_first_of(L"\\/:") != std::wstring::npos) return with_extensions(wide);
  for (const auto& dir : split(lookup(env, "PATH"), L';')) {
    std::wstring base = dir;
    if (base.size() >= 2 && base.front() == L'"' && base.back() == L'"') base = base.substr(1, base.size() - 2);
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base.push_back(L'\\');
    if (auto found = with_extensions(base + wide); !found.empty()) return found;
  }
  return {};
}

bool is_batch(const std::wstring& program) {
  const std::wstring lower = lower_ascii(program);
  return lower.size() >= 4 && (lower.ends_with(L".cmd") || lower.ends_with(L".bat"));
}

// The command line and the application to hand to CreateProcessW.
struct CommandLine {
  std::wstring application;
  std::wstring line;
};

CommandLine build_command_line(const std::wstring& program, const std::vector<std::string>& argv) {
  CommandLine command;
  if (is_batch(program)) {
    wchar_t system_dir[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
    command.application = std::wstring(system_dir, length) + L"\\cmd.exe";
    std::wstring inner = quote_for_cmd(program);
    for (size_t i = 1; i < argv.size(); ++i) inner += L" " + quote_for_cmd(widen(argv[i]));
    // /d: no AutoRun commands; /v:OFF: no !variable! expansion; /s /c "...":
    // the outer quotes are stripped as a pair and the rest is run as it is.
    command.line = L"cmd.exe /e:ON /v:OFF /d /s /c \"" + inner + L"\"";
    return command;
  }
  command.application = program;
  command.line = quote_argument(program);
  for (size_t i = 1; i < argv.size(); ++i) command.line += L" " + quote_argument(widen(argv[i]));
  return command;
}

// NAME=VALUE\0 ... \0\0, sorted by name without regard to case, as Windows wants.
std::wstring environment_block(const Environment& env) {
  std::vector<std::pair<std::wstring, std::wstring>> entries;
  for (const auto& [name, value] : env) entries.emplace_back(widen(name), widen(value));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return CompareStringOrdinal(a.first.c_str(), static_cast<int>(a.first.size()), b.first.c_str(),
                                static_cast<int>(b.first.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& [name, value] : entries) {
    block += name + L"=" + value;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// An anonymous pipe whose `child_end` (read or write) can be inherited.
struct Pipe {
  Handle read, write;
};

void make_pipe(Pipe& pipe, bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 1 << 16)) throw std::runtime_error("pipe: " + system_message(GetLastError()));
  pipe.read.reset(r);
  pipe.write.reset(w);
  // The parent's end stays in the parent.
  SetHandleInformation(child_reads ? w : r, HANDLE_FLAG_INHERIT, 0);
}

// Ends a blocking read or write of another thread (std::thread's native
// handle is not a Windows handle with every runtime, so threads are named by id).
void cancel_io(DWORD thread_id) {
  if (!thread_id) return;
  if (HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, thread_id)) {
    CancelSynchronousIo(thread);
    CloseHandle(thread);
  }
}

// Reads a pipe to its end on its own thread.
class Drain {
 public:
  explicit Drain(HANDLE h) : thread_([this, h] {
      thread_id_ = GetCurrentThreadId();
      char buffer[65536];
      DWORD n = 0;
      while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes_.append(buffer, n);
      done_ = true;
    }) {}
  ~Drain() { join(); }
  bool done() const { return done_; }
  // Ends a read that waits for a writer that will never write again.
  void cancel() { cancel_io(thread_id_); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
  std::atomic<bool> done_{false};
  std::atomic<DWORD> thread_id_{0};
  std::thread thread_;
};

// The attribute list that limits inheritance to the given handles.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      throw std::runtime_error("CreateProcess: " + system_message(GetLastError()));
    }
  }
  ~InheritList() { DeleteProcThreadAttributeList(list_); }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

ProcessResult run_process(const ProcessOptions& options) {
  if (options.argv.empty()) throw std::runtime_error("起動できません: 空のコマンド");
  if (current_stop_token().stop_requested()) throw ProcessStopped();
  const std::wstring program = resolve_program(options.argv[0], options.env);
  if (program.empty()) throw_start_failure(options.argv[0], ERROR_FILE_NOT_FOUND);
  CommandLine command = build_command_line(program, options.argv);

  Pipe in, out, err;
  Handle null_in;
  if (options.input) {
    make_pipe(in, true);
  } else {
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    null_in.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    if (!null_in.get()) throw std::runtime_error("NUL: " + system_message(GetLastError()));
  }
  make_pipe(out, false);
  make_pipe(err, false);
  const HANDLE child_in = options.input ? in.read.get() : null_in.get();

  // The job ends the child and everything it started on a time-out, and when
  // this process ends first.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.get()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  InheritList inherit({child_in, out.write.get(), err.write.get()});
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_in;
  startup.StartupInfo.hStdOutput = out.write.get();
  startup.StartupInfo.hStdError = err.write.get();
  startup.lpAttributeList = inherit.get();

  std::wstring env_block = options.env ? environment_block(*options.env) : std::wstring();
  const std::wstring cwd = widen(options.cwd);
  PROCESS_INFORMATION info{};
  const DWORD flags = options.creation_flags | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                      EXTENDED_STARTUPINFO_PRESENT;
  if (!CreateProcessW(command.application.c_str(), command.line.data(), nullptr, nullptr, TRUE, flags,
                      options.env ? env_block.data() : nullptr, cwd.empty() ? nullptr : cwd.c_str(),
                      &startup.StartupInfo, &info)) {
    throw_start_failure(options.argv[0], GetLastError());
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (job.get()) AssignProcessToJobObject(job.get(), process.get());
  ResumeThread(thread.get());

  // Only the child holds its ends now: the parent's copies would keep the
  // pipes from ever reporting their end.
  in.read.reset();
  null_in.reset();
  out.write.reset();
  err.write.reset();

  Drain out_drain(out.read.get()), err_drain(err.read.get());
  std::thread feeder;
  std::atomic<DWORD> feeder_id{0};
  if (options.input) {
    feeder = std::thread([&in, &options, &feeder_id] {
      feeder_id = GetCurrentThreadId();
      const std::string& text = *options.input;
      size_t written = 0;
      while (written < text.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - written, 1 << 20));
        if (!WriteFile(in.write.get(), text.data() + written, chunk, &n, nullptr)) break;  // the child stopped reading
        written += n;
      }
      in.write.reset();
    });
  }

  const auto started = std::chrono::steady_clock::now();
  const DWORD wait_ms = options.timeout_seconds > 0
                            ? static_cast<DWORD>(std::min(options.timeout_seconds * 1000.0, 4294967294.0))
                            : INFINITE;
  const std::stop_token stop = current_stop_token();
  bool stopped = false;
  bool timed_out = false;
  if (stop.stop_possible()) {
    // In slices, so that a stop ends the child within one of them.
    for (;;) {
      if (stop.stop_requested()) {
        stopped = true;
        break;
      }
      const auto spent = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
      const double left = wait_ms == INFINITE ? 50.0 : std::min(50.0, wait_ms - spent.count());
      if (left <= 0) {
        timed_out = true;
        break;
      }
      if (WaitForSingleObject(process.get(), static_cast<DWORD>(left)) != WAIT_TIMEOUT) break;
    }
  } else {
    timed_out = WaitForSingleObject(process.get(), wait_ms) == WAIT_TIMEOUT;
  }
  if (!timed_out && !stopped && options.timeout_seconds > 0) {
    // The child has ended, but something it started may still write to its
    // pipes: the deadline holds for them too.
    const auto deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(options.timeout_seconds));
    while (!(out_drain.done() && err_drain.done()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    timed_out = !(out_drain.done() && err_drain.done());
  }
  const bool killed = timed_out || stopped;
  if (killed) {
    if (job.get()) TerminateJobObject(job.get(), 1);
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 5000);
  }

  if (feeder.joinable()) {
    if (killed) cancel_io(feeder_id);
    feeder.join();
  }
  if (killed) {
    // Everything in the job is gone; a helper that broke away from it may
    // still hold a pipe open, and the call must fail at once all the same.
    for (int i = 0; i < 100 && !(out_drain.done() && err_drain.done()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 100 && !(out_drain.done() && err_drain.done()); ++i) {
      out_drain.cancel();
      err_drain.cancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  out_drain.join();
  err_drain.join();
  if (stopped) throw ProcessStopped();
  if (timed_out) throw std::runtime_error(timeout_message(options.argv, options.timeout_seconds));

  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  ProcessResult result;
  result.exit_code = static_cast<int>(code);
  result.out = decode_utf8_lossy(out_drain.take());
  result.err = decode_utf8_lossy(err_drain.take());
  return result;
}

std::optional<int> spawn_detached_awhile(const std::vector<std::string>& argv, double seconds,
                                         unsigned creation_flags) {
  if (argv.empty()) throw std::runtime_error("起動できません: 空のコマンド");
  const std::wstring program = resolve_program(argv[0], std::nullopt);
  if (program.empty()) throw_start_failure(argv[0], ERROR_FILE_NOT_FOUND);
  CommandLine command = build_command_line(program, argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const DWORD flags = creation_flags | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  if (!CreateProcessW(command.application.c_str(), command.line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      nullptr, &startup, &info)) {
    throw_start_failure(argv[0], GetLastError());
  }
  CloseHandle(info.hThread);
  std::optional<int> code;
  const DWORD wait_ms = seconds > 0 ? static_cast<DWORD>(seconds * 1000) : 0;
  DWORD exit_code = 0;
  if (WaitForSingleObject(info.hProcess, wait_ms) == WAIT_OBJECT_0 && GetExitCodeProcess(info.hProcess, &exit_code))
    code = static_cast<int>(exit_code);
  CloseHandle(info.hProcess);
  return code;
}

void spawn_detached(const std::vector<std::string>& argv, unsigned creation_flags) {
  spawn_detached_awhile(argv, 0, creation_flags);
}

bool takes_line_breaks(const std::string& program) { return !is_batch(widen(program)); }

bool command_fits(const std::vector<std::string>& argv) {
  if (argv.empty()) return true;
  for (const std::string& arg : argv) {
    if (arg.find('\0') != std::string::npos) return false;
  }
  // CreateProcessW takes at most 32767 characters, its final NUL included.
  return build_command_line(widen(argv[0]), argv).line.size() < 32767;
}

std::string self_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

long long current_process_id() { return static_cast<long long>(GetCurrentProcessId()); }

bool process_running(long long pid) {
  if (pid <= 0 || pid > static_cast<long long>(MAXDWORD)) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
}

}  // namespace mirune
