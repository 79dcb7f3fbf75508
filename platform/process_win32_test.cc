// The Win32 child-process layer against the Windows stand-in tool
// (tests/stand_ins/win): quoting for the C runtime and for cmd.exe, pipes,
// the null device, time-outs and job objects. Built for Windows only.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "common/quoted.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

const std::string STANDIN = MIRUNE_WIN_STANDIN;

ProcessResult standin(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                      double timeout = 30, const std::string& program = STANDIN) {
  ProcessOptions options;
  options.argv = {program};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.input = std::move(input);
  options.timeout_seconds = timeout;
  options.creation_flags = hidden_window();
  return run_process(options);
}

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (c == '\0') pieces.push_back(piece), piece.clear();
    else piece += c;
  }
  return pieces;
}

// A folder whose name has a blank and non-ASCII text, holding the stand-in
// and, as `tool.cmd`, the batch file that passes its arguments on to it (the
// shape of an npm-installed tool).
class ToolFolder {
 public:
  ToolFolder() : dir_(temp_.path() / utf8_path("道具 の箱")) {
    fs::create_directories(dir_);
    fs::copy_file(utf8_path(STANDIN), dir_ / "mirune_standin.exe");
    fs::copy_file(utf8_path(MIRUNE_WIN_STANDIN_DIR) / "standin.cmd", dir_ / "tool.cmd");
  }
  const fs::path& dir() const { return dir_; }
  std::string cmd() const { return path_utf8(dir_ / "tool.cmd"); }

 private:
  testing::TempDir temp_;
  fs::path dir_;
};

// Wine's cmd.exe reads %% on a /c command line as one %, as Windows' does only
// inside batch files (README, "Windows under Wine"): the escape that keeps a %
// in a batch tool's arguments from expanding holds on Windows, not under Wine.
bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool has_ended(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return true;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// Waits up to five seconds for every process named in `pid_file` to end.
bool all_end(const fs::path& pid_file) {
  std::istringstream pids(testing::slurp(pid_file));
  DWORD pid = 0;
  std::vector<DWORD> all;
  while (pids >> pid) all.push_back(pid);
  if (all.size() != 2) return false;
  for (int i = 0; i < 250; ++i) {
    if (has_ended(all[0]) && has_ended(all[1])) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500 && testing::slurp(path).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !testing::slurp(path).empty();
}

TEST(RunProcessWin32, LargeOutputOnBothStreamsDoesNotStall) {
  const auto result = standin({"big"});
  EXPECT_EQ(result.err, std::string(2000000, 'e'));
  EXPECT_EQ(result.out, std::string(3000000, 'o'));
}

TEST(RunProcessWin32, LargeInputIsFedWhileOutputIsRead) {
  std::string input;
  for (int i = 0; i < 200000; ++i) input += "行" + std::to_string(i) + "\n";
  const auto result = standin({"echo"}, input);
  EXPECT_EQ(result.out, input);
  EXPECT_EQ(result.err, "done");
}

TEST(RunProcessWin32, StandardInputIsTheNullDeviceWithoutInput) {
  const auto start = Clock::now();
  const auto result = standin({"echo"}, std::nullopt, 10);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "done");
  EXPECT_LT(seconds_since(start), 8);
}

TEST(RunProcessWin32, ChildThatIgnoresItsInputDoesNotEndThisProcess) {
  EXPECT_EQ(standin({"exit", "0"}, std::string(4 << 20, 'x')).exit_code, 0);
}

TEST(RunProcessWin32, ExitStatusDirectlyAndThroughABatchFile) {
  ToolFolder tools;
  EXPECT_EQ(standin({"exit", "3"}).exit_code, 3);
  EXPECT_EQ(standin({"exit", "4"}, std::nullopt, 30, tools.cmd()).exit_code, 4);
}

TEST(RunProcessWin32, InvalidUtf8BecomesReplacementCharacter) {
  const auto result = standin({"bytes"});
  EXPECT_EQ(result.out, "a\xEF\xBF\xBD" "b");
  EXPECT_NE(result.err.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(result.err.find('\x81'), std::string::npos);
}

// Arguments that the C runtime's splitter and cmd.exe each read in their own
// way: every one must reach the tool as it was given, whether the tool is a
// program or a batch file that passes its arguments on.
TEST(RunProcessWin32, ArgumentsReachTheToolAsGiven) {
  ToolFolder tools;
  const std::vector<std::string> args = {
      "plain", "two words", "", "say \"hi\"", "\"", "trailing\\", "back\\\\\"slash", "C:\\a b\\", "%PATH%",
      "100%", "%%", "^caret^", "a&b", "a|b", "<in>out", "(paren)", "!bang!", "ミルネ 名前", "tab\there",
      "a\"b c\"d", "= ; ,"};
  for (const std::string& program : {STANDIN, tools.cmd()}) {
    std::vector<std::string> given;
    for (const auto& arg : args) {
      if (!(program == tools.cmd() && under_wine() && arg.find('%') != std::string::npos)) given.push_back(arg);
    }
    std::vector<std::string> argv = {"args"};
    argv.insert(argv.end(), given.begin(), given.end());
    const auto result = standin(argv, std::nullopt, 30, program);
    EXPECT_EQ(result.exit_code, 0) << program << ": " << result.err;
    EXPECT_EQ(split_nul(result.out), given) << program;
  }
}

TEST(RunProcessWin32, LineBreaksAreRefusedForBatchFilesOnly) {
  ToolFolder tools;
  EXPECT_EQ(split_nul(standin({"args", "one\ntwo"}).out), std::vector<std::string>{"one\ntwo"});
  EXPECT_THROW(standin({"args", "one\ntwo"}, std::nullopt, 30, tools.cmd()), std::runtime_error);
  EXPECT_THROW(standin({"args", "one\rtwo"}, std::nullopt, 30, tools.cmd()), std::runtime_error);
  // Asked beforehand, so that a tool that needs them is not offered at all.
  EXPECT_FALSE(takes_line_breaks(tools.cmd()));
  EXPECT_FALSE(takes_line_breaks("C:\\道具\\AGY.BAT"));
  EXPECT_TRUE(takes_line_breaks(STANDIN));
  EXPECT_TRUE(takes_line_breaks("C:\\tools\\agy.exe"));
}

TEST(RunProcessWin32, EnvironmentWorkingFolderAndBareNameOnPath) {
  ToolFolder tools;
  ProcessOptions options;
  // A bare name is looked up in the child's PATH with the child's PATHEXT:
  // `tool` is the batch file.
  options.argv = {"tool", "env", "GREETING", "Greeting", "PATHEXT"};
  options.env = Environment{{"GREETING", "こんにちは"},
                            {"Path", path_utf8(tools.dir())},
                            {"PATHEXT", ".COM;.EXE;.BAT;.CMD"},
                            {"SystemRoot", get_env("SystemRoot").value_or("C:\\windows")}};
  options.cwd = path_utf8(tools.dir());
  options.creation_flags = hidden_window();
  const auto result = run_process(options);
  EXPECT_EQ(split_nul(result.out), (std::vector<std::string>{"こんにちは", "こんにちは", ".COM;.EXE;.BAT;.CMD"}))
      << result.err;

  options.argv = {"mirune_standin", "cwd"};
  EXPECT_EQ(run_process(options).out, path_utf8(tools.dir()));
}

TEST(RunProcessWin32, HiddenWindowLeavesTheChildWithoutAConsoleWindow) {
  EXPECT_EQ(hidden_window(), static_cast<unsigned>(CREATE_NO_WINDOW));
  EXPECT_EQ(standin({"console"}).out, "none");
}

TEST(RunProcessWin32, TimeOutEndsTheWholeTreeOfABatchTool) {
  // cmd.exe runs the stand-in, which starts a helper holding the pipes and
  // closes its own output: the time-out ends the call and all three. The
  // time-out leaves the tree time to start even on a busy machine.
  ToolFolder tools;
  testing::TempDir dir;
  const auto pid_file = dir.path() / "pids";
  const double timeout = 4;
  auto call = std::async(std::launch::async, [&] {
    const auto start = Clock::now();
    try {
      standin({"tree", path_utf8(pid_file)}, std::nullopt, timeout, tools.cmd());
      ADD_FAILURE() << "no time-out";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Command '[" + quoted_literal(tools.cmd()) + ", 'tree', " +
                                           quoted_literal(path_utf8(pid_file)) + "]' timed out after 4 seconds");
    }
    return seconds_since(start);
  });
  ASSERT_TRUE(wait_for_file(pid_file)) << "the tool never started";
  EXPECT_LT(call.get(), timeout + 4);
  EXPECT_TRUE(all_end(pid_file)) << "a process of the tree outlived the time-out";
}

TEST(RunProcessWin32, TimeOutMessageWithWholeSeconds) {
  try {
    standin({"sleep", "30"}, std::nullopt, 1);
    FAIL() << "no time-out";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Command '[" + quoted_literal(STANDIN) + ", 'sleep', '30']' timed out after 1 seconds");
  }
}

TEST(RunProcessWin32, ProgramThatCannotStartFails) {
  testing::TempDir dir;
  const auto not_a_program = dir.path() / "tool.exe";
  std::ofstream(not_a_program) << "echo hi\n";
  for (const std::string& program : {std::string("mirune-no-such-tool"), path_utf8(dir.path() / "missing"),
                                     path_utf8(not_a_program)}) {
    try {
      standin({"-"}, "text", 30, program);
      ADD_FAILURE() << program << " started";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(quoted_literal(program)), std::string::npos) << e.what();
    }
  }
}

TEST(RunProcessWin32, ConcurrentChildrenDoNotHoldEachOthersPipes) {
  const std::string input(1 << 20, 'x');
  std::vector<std::future<Clock::time_point>> quick;
  for (int i = 0; i < 4; ++i) {
    quick.push_back(std::async(std::launch::async, [&input] {
      EXPECT_EQ(standin({"echo", "0.3"}, input).out.size(), input.size());
      return Clock::now();
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto slow = std::async(std::launch::async, [] {
    EXPECT_EQ(standin({"sleep", "3"}).exit_code, 0);
    return Clock::now();
  });
  const auto slow_end = slow.get();
  for (auto& q : quick) EXPECT_LT(q.get(), slow_end);
}

// The service holds each child in a job object that ends with it: when the
// service ends, however abruptly, no tool it started is left running.
TEST(RunProcessWin32, ChildrenEndWhenTheirParentEnds) {
  ToolFolder tools;
  testing::TempDir dir;
  const auto pid_file = dir.path() / "pids";
  const std::wstring holder = utf8_path(MIRUNE_TEST_BINARY_DIR "/mirune_job_holder.exe").wstring();
  std::wstring line = L"\"" + holder + L"\" \"" + utf8_path(tools.cmd()).wstring() + L"\" tree \"" +
                      pid_file.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(holder.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &startup, &info));
  CloseHandle(info.hThread);
  ASSERT_TRUE(wait_for_file(pid_file)) << "the tool never started";
  TerminateProcess(info.hProcess, 1);
  WaitForSingleObject(info.hProcess, 5000);
  CloseHandle(info.hProcess);
  EXPECT_TRUE(all_end(pid_file)) << "a tool outlived the process that started it";
}

TEST(RunProcessWin32, ProgramArgsReadTheWideCommandLine) {
  const std::vector<std::string> args = {"args", "ミルネ", "two words", "say \"hi\""};
  ProcessOptions options;
  options.argv = {path_utf8(utf8_path(MIRUNE_TEST_BINARY_DIR "/mirune_job_holder.exe")), STANDIN};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.timeout_seconds = 30;
  const auto result = run_process(options);
  EXPECT_EQ(split_nul(result.out), std::vector<std::string>(args.begin() + 1, args.end())) << result.err;
}

TEST(SpawnDetachedWin32, RunsTheProgram) {
  testing::TempDir dir;
  const auto mark = dir.path() / "ran";
  spawn_detached({STANDIN, "write", path_utf8(mark), "yes"}, hidden_window());
  EXPECT_TRUE(wait_for_file(mark));
  EXPECT_EQ(testing::slurp(mark), "yes");
  EXPECT_THROW(spawn_detached({"mirune-no-such-tool"}), std::runtime_error);
}

TEST(SelfExecutableWin32, IsThisTestProgram) {
  const fs::path self = utf8_path(self_executable());
  EXPECT_TRUE(self.is_absolute());
  EXPECT_EQ(self.filename(), "process_win32_test.exe");
}

// The ended child's handle stays open, so its id still names it: the exit
// code is what tells it from a running one.
TEST(ProcessIdsWin32, ARunningProcessIsSeenAnEndedOneOrAnImpossibleIdIsNot) {
  EXPECT_EQ(current_process_id(), static_cast<long long>(GetCurrentProcessId()));
  EXPECT_TRUE(process_running(current_process_id()));
  std::wstring line = L"\"" + utf8_path(STANDIN).wstring() + L"\" exit 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &info));
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
  EXPECT_FALSE(process_running(static_cast<long long>(info.dwProcessId)));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  for (const long long impossible : {0LL, -1LL, 1LL << 40}) EXPECT_FALSE(process_running(impossible)) << impossible;
}

// Many threads that each held a StopScope end cleanly: a stop token kept in
// a thread_local object with a destructor corrupted MinGW's heap at thread
// exit, and the service crashed a few jobs later.
TEST(StopScopeWin32, ThreadsThatHeldAScopeEndWithoutHarm) {
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([] {
        std::stop_source source;
        StopScope outer(source.get_token());
        {
          StopScope inner(std::stop_source().get_token());
          EXPECT_FALSE(current_stop_token().stop_requested());
        }
        source.request_stop();
        EXPECT_TRUE(current_stop_token().stop_requested());
        std::vector<std::string> garbage(64, std::string(100, 'x'));  // heap traffic at exit
      });
    }
    for (auto& t : threads) t.join();
  }
  EXPECT_FALSE(current_stop_token().stop_possible());
}

}  // namespace
}  // namespace mirune
