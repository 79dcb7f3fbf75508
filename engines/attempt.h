// What both engines do around one run of their tool: a fresh temporary folder
// per attempt (removed when the attempt ends), reference copies with plain
// names, whole-line notes on the standard error stream, and file times.
// Thread-safe: every attempt owns its folder; notes are written line by line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace mirune {

namespace fs = std::filesystem;

// A new empty folder below the system's temporary folder, removed with all its
// content when the object goes away (errors ignored). Its name is the prefix,
// this process's id, "-" and 16 random hexadecimal digits, so that a folder
// left behind by a process that was killed can be told by its name.
class AttemptFolder {
 public:
  explicit AttemptFolder(const std::string& prefix);
  ~AttemptFolder();
  AttemptFolder(const AttemptFolder&) = delete;
  AttemptFolder& operator=(const AttemptFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Removes the attempt folders ("mirune-codex-" or "mirune-gemini-" names,
// the jobs' "mirune-drawing-" ones, where a picture waits to be copied into
// its result folder, and "mirune-refs-" ones, where the pictures a job hands
// to the tool wait) in the temporary folder whose process no longer
// runs, and those of the older naming without a process id once they are a
// day old. Errors ignored.
void remove_stale_attempt_folders();

// Copies the regular file `names` below `root` to `copy`, from the file as
// it was opened: no link below the root is followed and a FIFO or device is
// never waited on (platform/file_below.h). Throws std::runtime_error with
// `what` ("参照画像") and why in Japanese: not there, a link, not a regular
// file, or unreadable, and the path.
void copy_file_below(const fs::path& root, const std::vector<std::string>& names, const fs::path& copy,
                     const std::string& what);

// Copies each reference into `folder` as ref<i> plus its lower-cased extension
// (ref1.png, ref2.jpg, ref3 without one) and returns the copies' paths in
// order. The tools then never see a caller's path, whatever characters it
// holds. Each is read as copy_file_below reads the file in the folder it
// names (that folder is the caller's): a link or anything but a regular
// file in its place is refused, with the reason.
std::vector<fs::path> copy_references(const std::vector<std::string>& refs, const fs::path& folder);

// run_process for one attempt: a time-out and a tool that cannot be started
// fail as EngineError (causes "timeout" and "not_installed") with the
// process layer's own message.
ProcessResult run_tool(const ProcessOptions& options);

// Writes `line` and a line break to the standard error stream in one piece,
// so that notes of concurrent attempts never interleave.
void write_note(const std::string& line);

// "  再試行 <n>: 画像を取れず（<quoted text>）"
std::string retry_note(int attempt, const std::string& text);

// A file's modification time in seconds since the epoch, with its fraction.
double modified_seconds(const fs::path& path);

// Seconds since the epoch now, with a fraction.
double now_seconds();


}  // namespace mirune
