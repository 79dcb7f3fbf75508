// What a job leaves on disk: the result and cast folders with their recipe
// (recipe.json / cast.json) and database entry (character_db.yaml), the time
// stamps in their names and contents, and text files with the platform's line
// ends. All functions are thread-safe; none keeps state.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "platform/path_limits.h"
#include "platform/temporary_name.h"
#include "results/folder_files.h"

namespace mirune {

using WallClock = std::chrono::system_clock;

// "%y%m%d-%H%M%S" in local time: the start of every result and cast folder.
std::string folder_stamp(WallClock::time_point when);

// Local time in ISO 8601 without zone; ".ffffff" only when the microseconds
// are not zero. The `created` field of recipe.json and cast.json.
std::string iso_created(WallClock::time_point when);

// Seconds since the epoch with a fraction (the `started` field of a record).
double epoch_seconds(WallClock::time_point when);

// The folder-name part of a selection's "name": trimmed of Unicode white
// space, then cleaned for file names, without the dots at its end (Windows
// drops them from the folders it makes); "新キャラ" when nothing is left. A
// missing or null name counts as empty; any other non-text throws.
std::string result_folder_name(const Json& name);

// The most characters of a name kept in a file or folder name: enough to tell
// results apart in a file browser, short enough for every platform's paths.
inline constexpr size_t NAME_CHARS_IN_PATHS = 60;

// Where a name becomes part of a file or folder name: the folder that holds
// it, the fixed text around the name, and for a folder the longest path made
// within it (the separator included; 0 for a file).
struct NamePlace {
  std::filesystem::path dir;
  std::string before;
  std::string after;
  size_t below = 0;
};

// The longest path within a result folder: its longest record file's
// temporary twin (DB_FILE's) after a separator.
inline constexpr size_t RESULT_FOLDER_BELOW = 1 + sizeof DB_FILE - 1 + TEMPORARY_NAME_EXTRA;

// The start of `name` (cut between whole characters) that makes a name that
// fits at `place` on every platform: at most NAME_CHARS_IN_PATHS characters;
// the name, with room for the number create_unique_folder may add to a
// folder's and the trash's names for it, or for the temporary twin of a
// file's, within `limits.name_bytes`; the
// path of the deepest file within `limits.path_units`, a folder's own within
// `limits.folder_units`. A cut name loses the dots at its end (Windows drops
// them from the names it makes). A few characters are kept however long the
// folder is: the file system then says why the name cannot be made.
std::string fit_name(const std::string& name, const NamePlace& place, const PathLimits& limits = PATH_LIMITS);

// Creates `root` (with its parents) and, inside it, a new folder `name`. A
// folder of that name that exists already belongs to another job (the names
// hold the time to the second), and a file or link of that name is no place
// for one either, so "<name>_2", "<name>_3", ... is taken instead: two jobs
// never share a folder. Throws std::runtime_error when nothing can be
// created, with a message that names the 保存先 `root`, why, and that another
// one can be chosen there.
std::filesystem::path create_unique_folder(const std::filesystem::path& root,
                                           const std::string& name);

// YAML text of a database mapping (name -> {"attr_ja", "desc_en",
// "file_name"}): block style, keys in order, non-ASCII as it is, '' for an
// empty text, long texts folded at blanks near column 100 so that a YAML
// reader joins them again; ends with "\n". Lines end in "\n" here; the file
// gets the platform's line ends from write_text_file.
std::string db_yaml(const Json& mapping);

// recipe.json / cast.json layout: dump_pretty, no line break at the end.
std::string recipe_json(const Json& recipe);

// Writes `text` (with "\n" line ends) as a text file: "\r\n" on Windows.
// Whole or not at all, as write_binary_file.
void write_text_file(const std::filesystem::path& path, const std::string& text);

// Why one picture of a result folder failed, kept so that the failure is
// explained (cause word, the message as the job's record gave it) until the
// picture exists: slots.json's "failures" maps a candidate's or member's
// number from 1 (as text) or "group" to {"cause", "message"}.
struct SlotFailure {
  std::string cause;
  std::string message;
  bool operator==(const SlotFailure&) const = default;
};
using SlotFailures = std::map<std::string, SlotFailure>;

// The most characters of a failure's message kept in slots.json: every slot
// of the largest cast fits within MAX_MARKS_BYTES.
inline constexpr size_t SLOT_MESSAGE_CHARS = 1000;

// slots.json's "failures" as read back: entries of another shape are left out.
SlotFailures slot_failures(const Json& slots);

// Writes SLOTS_FILE: {"count": n, "failed": [numbers of the candidates or
// cast members that failed; not those the user's stop ended]}, and "running": true
// while the job is not `finished` (written as it starts, so that a job cut
// short by a full disk or a restart is not shown as complete), and
// "failures" (above) when any is known. Throws std::runtime_error with a
// readable message on failure.
void record_slots(const std::filesystem::path& folder, int count, const std::vector<int>& failed,
                  bool finished = true, const SlotFailures& failures = {});

// A cast's SLOTS_FILE: the members asked for and the numbers (from 1) of
// those without a picture, "group" ("made", "failed", or "skipped" when the
// tool takes too few references; absent when no group picture was asked
// for) and "lineup": the numbers of the members in the lineup sheets (absent
// while there are none), so that sheets made from fewer members say so.
struct CastSlots {
  int count = 0;
  std::vector<int> failed;
  std::string group;
  std::vector<int> lineup;
  SlotFailures failures;  // of the members and the group picture
};
void record_cast_slots(const std::filesystem::path& folder, const CastSlots& slots);

// A text file a job wrote into its folder: the name and the text as written.
struct SavedFile {
  std::string name;
  std::string text;
};

// Writes again, with write_text_file, each file that is no longer in
// `folder`: a job's record files stay with its pictures even when someone
// removed them while the tool drew. A folder that has gone is not made
// again (the write fails): its pictures went with it.
void rewrite_missing_files(const std::filesystem::path& folder, const std::vector<SavedFile>& files);

// Writes bytes exactly, whole or not at all (platform/replace_file.h): on
// failure the file keeps what it held. Throws std::runtime_error with a
// readable message.
void write_binary_file(const std::filesystem::path& path, const std::string& bytes);

// The most a result folder's record files may weigh when read back: a
// recipe (recipe.json, cast.json) is a few kilobytes, the small files of
// marks (slots.json, favourites.json, stopped.json) less. Folders are copied,
// synced and unzipped from anywhere, so anything heavier is damaged.
inline constexpr std::size_t MAX_RECIPE_BYTES = 1 << 20;
inline constexpr std::size_t MAX_MARKS_BYTES = 64 << 10;

// Whether a recipe (recipe_json's text) can be read back once written: its
// file with the platform's line ends, and the copy every picture carries
// with a field or two more (results/picture_recipe.h), within
// MAX_RECIPE_BYTES. A job checks this before it makes its folder.
bool record_fits(const std::string& recipe_text);

// One record file of a result folder as read back: only a regular file (no
// link, FIFO or device), opened without waiting, and at most `max_bytes`.
struct RecordFile {
  enum class State { kMissing, kRead, kUnreadable };
  State state = State::kMissing;
  std::string text;     // kRead: the file's bytes
  std::string problem;  // kUnreadable: why, in Japanese, naming the file
};
RecordFile read_record_file(const std::filesystem::path& folder, const std::string& name, std::size_t max_bytes);

// "/files/<folder's own name>/<file name>", plain text, not percent-encoded.
std::string files_url(const std::filesystem::path& folder, const std::string& file_name);

}  // namespace mirune
