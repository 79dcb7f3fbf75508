// Cast jobs: every member drawn at once into one cast folder, then the lineup
// sheets and, when asked, one group illustration from the members' images.
// The records live in the job table (service/job_table.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "results/records.h"

namespace mirune {

// Runs cast job `job_id` (already in the job table) on the calling thread and ends it:
// done is set also when something fails before any member is drawn, with
// the reason in errors. `engine` is the id as requested (see run_job).
void run_cast_job(const std::string& job_id, const std::string& style, const std::vector<Json>& members,
                  bool group, const Json& engine);

// Throws RequestError (a Japanese 400) when the cast.json that
// run_cast_job would write for these members is larger than the history
// reads back (results/records.h: record_fits): the request is refused before
// any job; the job checks again before it makes its folder. Members that
// cannot be built pass: the job says why.
void check_cast_record(const std::string& style, const std::vector<Json>& members, const Json& engine);

// The pictures a cast folder holds beside its members' "01_<name>.png".
inline constexpr char CAST_COLOR_SHEET[] = "並び_カラー.png";
inline constexpr char CAST_GREY_SHEET[] = "並び_白黒.png";
inline constexpr char CAST_GROUP_PICTURE[] = "集合絵.png";

// Members or the group picture of an existing cast folder drawn (again)
// (service/redo.h), with the cast's engine: one that failed, or those still
// waiting for the usage limit when the program was closed. A member gets the
// file name its place had, and the lineup sheets are made again with every
// member that now has a picture; the group picture comes after the members;
// slots.json then says what is still missing.
struct CastRedo {
  std::filesystem::path folder;
  std::vector<int> indexes;         // the members' places from 0
  bool group = false;               // the group picture too, after them
  std::vector<Json> members;        // cast.json's members
  std::vector<std::string> images;  // beside each member its picture's full path, "" when missing
  std::vector<std::string> prompts; // beside each of `indexes` its prompt
  std::vector<std::vector<std::string>> refs;  // and its references, full paths
  std::string style;
  Json engine;
  Json recipe;                      // cast.json as the folder holds it, carried in the picture
  CastSlots slots;                  // slots.json as it was
};
void run_cast_redo(const std::string& job_id, const CastRedo& redo);

// "01_<name cleaned>.png" in `folder`: member `index` (from 0); the name is
// not trimmed and has no default, and is cut to fit there (cast.json keeps
// it whole). The same folder gives the same name, so a member drawn again
// takes the place of the one that failed.
std::string member_file_name(const std::filesystem::path& folder, int index, const std::string& name);

// A member's name as the request carried it ("" when it has none; a value
// that is no text as its JSON text).
std::string cast_member_name(const Json& member);

}  // namespace mirune
