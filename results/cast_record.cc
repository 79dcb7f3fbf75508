/*
 * Reads a cast folder's cast.json into one of three verdicts: missing, damaged or read.
 * read_cast_record takes the file from read_record_file, passes on its reason when the file cannot
 * be read, and accepts only a JSON object whose members pass members_problem.
 */
#include "results/cast_record.h"

#include <algorithm>

#include "recipe/cast_plan.h"
#include "results/folder_files.h"
#include "results/records.h"

namespace mirune {

namespace {

// The fewest members a cast is planned and drawn with.
constexpr size_t kFewestMembers = 2;

// Why `recipe`'s members are not a cast's, or "" when they are.
std::string members_problem(const Json& recipe) {
  const auto members = recipe.find("members");
  if (members == recipe.end() || !members->is_array() ||
      !std::all_of(members->begin(), members->end(), [](const Json& m) { return m.is_object(); }))
    return std::string(CAST_FILE) + " の配役（members）が読めません";
  const size_t count = members->size();
  // Both ends are inclusive: one member, or CAST_MAX + 1, is refused with that count in the
  // message.
  if (count < kFewestMembers || count > static_cast<size_t>(CAST_MAX))
    return std::string(CAST_FILE) + " の配役が " + std::to_string(count) + " 人のため読めません（キャストは" +
           std::to_string(kFewestMembers) + "〜" + std::to_string(CAST_MAX) + "人）";
  return "";
}

}  // namespace

CastRecord read_cast_record(const std::filesystem::path& folder) {
  CastRecord out;
  RecordFile file = read_record_file(folder, CAST_FILE, MAX_RECIPE_BYTES);
  if (file.state == RecordFile::State::kMissing) return out;
  // Damaged from here on, so every early return below reports damaged; only the last steps turn
  // the verdict into kRead.
  out.state = CastRecord::State::kDamaged;
  if (file.state == RecordFile::State::kUnreadable) {
    out.problem = std::move(file.problem);
    return out;
  }
  Json recipe = outside_object(file.text);
  if (!recipe.is_object()) return out;
  out.problem = members_problem(recipe);
  if (!out.problem.empty()) return out;
  out.state = CastRecord::State::kRead;
  // The recipe is moved in only on success, so any other verdict leaves it null.
  out.recipe = std::move(recipe);
  return out;
}

}  // namespace mirune
