// The child-process layer against real small children (sh, cat, sleep).
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "tests/testing/testing.h"

namespace mirune {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

ProcessResult sh(const std::string& script, std::optional<std::string> input = std::nullopt, double timeout = 30) {
  ProcessOptions options;
  options.argv = {"/bin/sh", "-c", script};
  options.input = std::move(input);
  options.timeout_seconds = timeout;
  return run_process(options);
}

// Running and not a zombie (an orphan may wait a moment for its reaper).
bool is_running(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  const std::string stat = testing::slurp("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotStall) {
  // Two megabytes to standard error first: a reader that drained standard
  // output to its end before looking at standard error would wait for ever.
  const auto result = sh("head -c 2000000 /dev/zero | tr '\\0' e >&2; head -c 3000000 /dev/zero | tr '\\0' o");
  EXPECT_EQ(result.err.size(), 2000000u);
  EXPECT_EQ(result.out.size(), 3000000u);
  EXPECT_EQ(result.err.find_first_not_of('e'), std::string::npos);
  EXPECT_EQ(result.out.find_first_not_of('o'), std::string::npos);
}

TEST(RunProcess, LargeInputIsFedWhileOutputIsRead) {
  std::string input;
  for (int i = 0; i < 200000; ++i) input += "行" + std::to_string(i) + "\n";
  const auto result = sh("cat; echo done >&2", input);
  EXPECT_EQ(result.out, input);
  EXPECT_EQ(result.err, "done\n");
}

TEST(RunProcess, StandardInputIsTheNullDeviceWithoutInput) {
  // `cat` on an inherited terminal or pipe would block; on the null device it ends.
  const auto start = Clock::now();
  const auto result = sh("cat; echo end", std::nullopt, 5);
  EXPECT_EQ(result.out, "end\n");
  EXPECT_LT(seconds_since(start), 4);
}

TEST(RunProcess, ChildThatIgnoresItsInputDoesNotEndThisProcess) {
  // The child exits without reading: writing the rest must fail quietly (EPIPE).
  const auto result = sh("exit 0", std::string(4 << 20, 'x'));
  EXPECT_EQ(result.exit_code, 0);
}

TEST(RunProcess, ExitStatusAndSignal) {
  EXPECT_EQ(sh("exit 3").exit_code, 3);
  EXPECT_EQ(sh("kill -9 $$").exit_code, -1);
}

TEST(RunProcess, InvalidUtf8BecomesReplacementCharacter) {
  const auto result = sh("printf 'a\\377b'; printf '\\343\\201' >&2");
  EXPECT_EQ(result.out, "a\xEF\xBF\xBD" "b");
  EXPECT_NE(result.err.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(result.err.find('\x81'), std::string::npos);
}

TEST(RunProcess, EnvironmentWorkingFolderAndArgumentsAsGiven) {
  testing::TempDir dir;
  ProcessOptions options;
  // A bare program name is looked up in the PATH that the child gets.
  options.argv = {"sh", "-c", "printf '%s|%s|%s' \"$GREETING\" \"$(pwd)\" \"$1\"", "zero", "a b;$(rm -rf x)*"};
  options.env = Environment{{"GREETING", "こんにちは"}, {"PATH", "/usr/bin:/bin"}};
  options.cwd = dir.path().string();
  const auto result = run_process(options);
  EXPECT_EQ(result.out, "こんにちは|" + std::filesystem::canonical(dir.path()).string() + "|a b;$(rm -rf x)*");
}

TEST(RunProcess, TimeOutKillsTheChildAndItsHelpersAtOnce) {
  testing::TempDir dir;
  const auto pid_file = dir.path() / "helper.pid";
  const auto start = Clock::now();
  try {
    // A helper in the background, and the child closes its own output: the
    // time-out must still end the call and take the helper down too.
    sh("sleep 60 & echo $! > '" + pid_file.string() + "'; exec >&- 2>&-; sleep 60", std::nullopt, 0.5);
    FAIL() << "no time-out";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), ("Command '['/bin/sh', '-c', \"sleep 60 & echo $! > '" + pid_file.string() +
                            "'; exec >&- 2>&-; sleep 60\"]' timed out after 0.5 seconds")
                               .c_str());
  }
  EXPECT_LT(seconds_since(start), 5);
  const pid_t helper = std::stoi(testing::slurp(pid_file));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(is_running(helper)) << "the background helper outlived the time-out";
}

// Both ways a child can be found by a stop: reading its pipes, and waiting
// for it after it closed them. Either way the call ends at once, with its
// helpers, and a start after the stop never happens.
TEST(RunProcess, AStopEndsTheChildAndItsHelpersAtOnce) {
  for (const bool closes_output : {false, true}) {
    SCOPED_TRACE(closes_output ? "child closed its output" : "child holds its output");
    testing::TempDir dir;
    const auto pid_file = dir.path() / "helper.pid";
    std::stop_source stop;
    std::thread stopper([&] {
      for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop.request_stop();
    });
    const auto start = Clock::now();
    {
      StopScope scope(stop.get_token());
      EXPECT_THROW(sh("sleep 60 & echo $! > '" + pid_file.string() + "'; " +
                      (closes_output ? "exec >&- 2>&-; " : "") + "sleep 60", std::nullopt, 0),
                   ProcessStopped);
      EXPECT_THROW(sh("echo never"), ProcessStopped);
    }
    stopper.join();
    EXPECT_LT(seconds_since(start), 5);
    const pid_t helper = std::stoi(testing::slurp(pid_file));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(is_running(helper)) << "the background helper outlived the stop";
  }
  EXPECT_EQ(sh("echo after").out, "after\n") << "outside the scope nothing is stopped";
}

TEST(RunProcess, TimeOutMessageWithWholeSeconds) {
  ProcessOptions options;
  options.argv = {"sleep", "30"};
  options.timeout_seconds = 1;
  try {
    run_process(options);
    FAIL() << "no time-out";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Command '['sleep', '30']' timed out after 1 seconds");
  }
}

TEST(RunProcess, ProgramThatCannotStartFails) {
  testing::TempDir dir;
  const auto not_executable = dir.path() / "tool";
  std::ofstream(not_executable) << "#!/bin/sh\necho hi\n";
  for (const std::string& program :
       {std::string("mirune-no-such-tool"), (dir.path() / "missing").string(), not_executable.string()}) {
    ProcessOptions options;
    options.argv = {program, "-"};
    options.input = "text";
    try {
      run_process(options);
      ADD_FAILURE() << program << " started";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(program), std::string::npos) << e.what();
    }
  }
}

TEST(RunProcess, ConcurrentChildrenDoNotHoldEachOthersPipes) {
  // A slow child started while quick children are still being fed their
  // input must not inherit those pipes: each quick child sees the end of its
  // input, and its caller the end of its output, when its own work is done.
  const std::string input(1 << 20, 'x');
  std::vector<std::future<Clock::time_point>> quick;
  for (int i = 0; i < 4; ++i) {
    quick.push_back(std::async(std::launch::async, [&input] {
      EXPECT_EQ(sh("sleep 0.3; wc -c", input).out, std::to_string(input.size()) + "\n");
      return Clock::now();
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto slow = std::async(std::launch::async, [] {
    EXPECT_EQ(sh("sleep 3; echo slow").out, "slow\n");
    return Clock::now();
  });
  const auto slow_end = slow.get();
  for (auto& q : quick) EXPECT_LT(q.get(), slow_end);
}

TEST(SpawnDetached, RunsTheProgramAndLeavesNoChildBehind) {
  testing::TempDir dir;
  const auto mark = dir.path() / "ran";
  spawn_detached({"/bin/sh", "-c", "echo yes > '" + mark.string() + "'"});
  // No child of ours is left to reap, not even a zombie.
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  for (int i = 0; i < 100 && testing::slurp(mark).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(testing::slurp(mark), "yes\n");
  EXPECT_THROW(spawn_detached({"mirune-no-such-tool"}), std::runtime_error);
}

// An opener is waited on a while: how it ended when it ended, nothing while
// it still runs (left running, no child of ours), a failure when it cannot
// start.
TEST(SpawnDetached, AwhileTellsHowTheProgramEndedOrThatItStillRuns) {
  for (const auto& [script, want] : std::vector<std::pair<std::string, std::optional<int>>>{
           {"exit 0", 0}, {"exit 3", 3}, {"kill -9 $$", -1}}) {
    EXPECT_EQ(spawn_detached_awhile({"/bin/sh", "-c", script}, 600), want) << script;
  }
  testing::TempDir dir;
  const auto go = dir.path() / "go";
  const auto done = dir.path() / "done";
  const std::string waits = "while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done; echo yes > '" + done.string() + "'";
  EXPECT_EQ(spawn_detached_awhile({"/bin/sh", "-c", waits}, 0.2), std::nullopt);
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "no child of ours is left to reap";
  EXPECT_EQ(errno, ECHILD);
  testing::spit(go, "");
  // A bound on a hang, not a pace.
  for (int i = 0; i < 3000 && testing::slurp(done).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(testing::slurp(done), "yes\n") << "it went on after the wait";
  EXPECT_THROW(spawn_detached_awhile({"mirune-no-such-tool"}, 600), std::runtime_error);
  EXPECT_THROW(spawn_detached_awhile({dir.path().string()}, 600), std::runtime_error) << "a folder cannot start";
}

TEST(SelfExecutable, IsThisTestProgram) {
  const std::filesystem::path self = self_executable();
  EXPECT_TRUE(self.is_absolute());
  EXPECT_EQ(self.filename(), "process_test");
}

TEST(ProcessIds, ARunningProcessIsSeenAnEndedOneOrAnImpossibleIdIsNot) {
  EXPECT_EQ(current_process_id(), static_cast<long long>(::getpid()));
  EXPECT_TRUE(process_running(current_process_id()));
  EXPECT_TRUE(process_running(1));  // init: running, though perhaps not ours to signal
  const long long ended = std::stoll(sh("echo $$").out);
  EXPECT_FALSE(process_running(ended));
  for (const long long impossible : {0LL, -1LL, 1LL << 40}) EXPECT_FALSE(process_running(impossible)) << impossible;
}

// What command_fits refuses is what the system would refuse to start: an
// argument beyond Linux's 128 KiB, which the system itself must then refuse
// too, and a NUL, which would end an argument early.
TEST(CommandFits, OneArgumentUpToWhatTheSystemPassesAndNoNul) {
  const std::string longest(32 * 4096 - 1, 'a');
  EXPECT_TRUE(command_fits({"/bin/sh", "-c", "exit 0", "sh", longest}));
  EXPECT_EQ(run_process({.argv = {"/bin/sh", "-c", "exit 0", "sh", longest}}).exit_code, 0);
  EXPECT_FALSE(command_fits({"/bin/sh", longest + "a"}));
  EXPECT_FALSE(command_fits({"/bin/sh", std::string("p\0q", 3)}));
#if defined(__linux__)
  EXPECT_THROW(run_process({.argv = {"/bin/sh", "-c", "exit 0", "sh", longest + "a"}}), std::runtime_error)
      << "the system refuses what command_fits refuses";
#endif
}

}  // namespace
}  // namespace mirune
