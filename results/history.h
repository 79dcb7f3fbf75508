// The history of results: every result folder below an output folder,
// newest first, each summed up from what it holds (recipe.json or cast.json,
// its pictures, its small files of marks). A folder's summary is kept until
// the folder changes, and the sorted folder list until the output folder
// changes, so that a page of even a very long history costs a few stats.
// A folder without a recipe is not ours and is skipped; one whose recipe
// cannot be read is listed as damaged. Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace mirune {

struct HistoryQuery {
  long long offset = 0;  // the place in the newest-first folder list to go on from
  int limit = 40;        // entries at most
  std::string text;      // matched against name and memo by search_key (case, width, kana)
  std::string kind;      // "", "female", "male", "mascot" or "cast"
  bool favourites_only = false;
  bool derived_only = false;  // only results made with この子で
  bool hide_failed = false;   // no stopped result, nor one that failed without a picture
  std::string family;         // a folder's name: it and every result whose family began in it
  std::string member;         // with `family` a cast's: one member's picture, whose family alone is asked for
  std::string folder;         // a folder's name: that result alone (an entry shown again after a change)
};

// A picture of a result folder, as a derived result names its parent and
// the first picture of its family: {"folder": name, "file": name}.
struct PictureRef {
  std::string folder;
  std::string file;
  bool operator==(const PictureRef&) const = default;
};

// {"entries": [summary, ...], "next": the offset of the next page or null,
// "folders": folders in the list}. The output folder missing gives none.
Json history_page(const std::filesystem::path& root, const HistoryQuery& query);

// The summary of one folder (read afresh), or null for a folder that is not
// a result folder: {"folder", "folder_path", "kind" (female, male, mascot, cast or
// damaged), "kind_ja", "name", "memo", "created", "engine", "pictures":
// [{"file", "label", "favourite"}], "failed": [labels], "failed_slots": beside
// each failed label the picture to draw again (a candidate's or member's
// number from 1, or "group"), "failed_causes" and "failed_messages": beside
// each failed label why it failed (a cause word and the job's message, as
// slots.json keeps them; "" when it does not say), "lineup_note" (a cast whose lineup sheets
// hold fewer members than it has), "unfinished":
// [labels of pictures of a job that never ended, or is still running],
// "halted": [labels of pictures not made because the job was stopped],
// "stopped", "favourite", "recipe_file", "task" ("" or the derived task's
// id), "task_ja", "text", "expressions", "from" and "root" (a picture
// {"folder", "file"} or null), and "problem" (Japanese) when a record file
// cannot be read}. On a page each entry also has "derived": how many results
// began their family in this folder, and "family_member": the cast member's
// picture whose family a derived result belongs to, else "". Each member of a
// cast is a character of its own: a cast's "derived" is 0 and each of its
// pictures has its own "derived" instead. Names and memos are cut to a few
// thousand characters at most, at a character's boundary.
Json summarise_folder(const std::filesystem::path& folder);

// The newest turnaround sheet (三面図) of the family that began with
// `family_root`, below `root`: its ☆ picture, else its first; nothing when
// the family has none.
std::optional<PictureRef> family_turnaround(const std::filesystem::path& root, const PictureRef& family_root);

// Forgets what was read of `folder`, after this program changed it: a
// change within the file clock's step would not show in its time.
void forget_summary(const std::filesystem::path& folder);

// Forgets the folder list of the output folder `root`, after this program
// made or removed a folder in it (for the same reason).
void forget_folder_list(const std::filesystem::path& root);

}  // namespace mirune
