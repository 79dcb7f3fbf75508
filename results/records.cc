/*
 * Derives what a job writes into its result folder: local-time stamps with microseconds, folder
 * names cleaned and cut to each platform's path limits, a uniquely numbered folder, and slots.json
 * with failures kept only for slots still failed. Every write goes through write_binary_file,
 * which replaces a file whole; text gets the platform's line ends first.
 */
#include "results/records.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <stdexcept>
#include <system_error>

#include "common/failure_text.h"
#include "common/text.h"
#include "common/yaml_writer.h"
#include "imaging/png_text.h"
#include "platform/file_below.h"
#include "platform/local_time.h"
#include "platform/replace_file.h"
#include "platform/trash.h"
#include "platform/text_file.h"
#include "recipe/prompt.h"

namespace mirune {
namespace fs = std::filesystem;

namespace {

std::tm local_tm(WallClock::time_point when) { return local_time(WallClock::to_time_t(when)); }

// Microseconds within the second, also for times before the epoch.
long long micros_of(WallClock::time_point when) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
  long long rest = us.count() % 1000000;
  // % keeps the sign of a negative count, so a time 0.25 s before the epoch gives -250000, which
  // becomes 750000: the offset from the whole second below it.
  if (rest < 0) rest += 1000000;
  return rest;
}

WallClock::time_point whole_second(WallClock::time_point when) {
  return when - std::chrono::duration_cast<WallClock::duration>(std::chrono::microseconds(micros_of(when)));
}

}  // namespace

std::string folder_stamp(WallClock::time_point when) {
  const std::tm tm = local_tm(when);
  char buf[32];
  std::strftime(buf, sizeof buf, "%y%m%d-%H%M%S", &tm);
  return buf;
}

std::string iso_created(WallClock::time_point when) {
  // The whole second comes first, so the seconds printed and the fraction appended from micros_of
  // describe one instant, however to_time_t treats a fraction.
  const std::tm tm = local_tm(whole_second(when));
  char buf[48];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (const long long us = micros_of(when); us != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", us);
    out += buf;
  }
  return out;
}

double epoch_seconds(WallClock::time_point when) {
  return std::chrono::duration<double>(when.time_since_epoch()).count();
}

std::string result_folder_name(const Json& name) {
  if (!name.is_null() && !name.is_string()) {
    throw std::runtime_error("名前（name）は文字で指定してください");
  }
  // Trimming comes before cleaning, so outer blanks are dropped instead of turning into
  // underscores: "  a/b c  " becomes "a_b_c".
  std::string cleaned = name.is_string() ? clean_file_name(trim(name.get_ref<const std::string&>())) : "";
  // Windows drops the dots at the end of a name it makes, so "Mr." would
  // become a folder "…_Mr" while the job, its URLs and a derived picture's
  // root named "…_Mr.": the name loses them here, on every platform alike.
  while (!cleaned.empty() && cleaned.back() == '.') cleaned.pop_back();
  return cleaned.empty() ? std::string(NEW_CHARACTER_NAME) : cleaned;
}

namespace {

// create_unique_folder's numbers go up to "_1000"; a folder deleted from the
// history then gets the trash's names.
constexpr size_t kFolderNameExtra = 5 + TRASH_NAME_EXTRA;
// However long the folder that holds it, a name keeps this much (bytes or
// UTF-16 units): a few characters.
constexpr size_t kFewestNameUnits = 8;

// `total` less `used`, and no less than `least`.
size_t room_left(size_t total, size_t used, size_t least) { return total > used + least ? total - used : least; }

}  // namespace

std::string fit_name(const std::string& name, const NamePlace& place, const PathLimits& limits) {
  // A positive `below` marks a folder, which must leave room for a numbered suffix and the trash's
  // names; a file needs room only for its temporary twin.
  const bool folder = place.below > 0;
  const size_t extra = folder ? kFolderNameExtra : TEMPORARY_NAME_EXTRA;
  const std::string around = place.before + place.after;
  TextLimits fit;
  fit.chars = NAME_CHARS_IN_PATHS;
  // name_bytes less the fixed text and the extra, but never less than kFewestNameUnits: a folder
  // after "260101-000000_" gets 255 - 14 - 20 = 221 bytes.
  fit.bytes = room_left(limits.name_bytes, around.size() + extra, kFewestNameUnits);
  if (limits.path_units != SIZE_MAX) {
    // UTF-16 units of the holding folder, a separator, the fixed text and the extra: a 150-unit
    // folder with the stamp gives 150 + 1 + 14 + 20 = 185.
    const size_t own_path = utf16_length(path_utf8(place.dir)) + 1 + utf16_length(around) + extra;
    // The deepest path within must fit as well: 259 - 185 - 55 leaves 19 units, that is 19 kanji
    // or 9 emoji of two units each.
    fit.utf16_units = room_left(limits.path_units, own_path + place.below, kFewestNameUnits);
    if (folder) fit.utf16_units = std::min(fit.utf16_units, room_left(limits.folder_units, own_path, kFewestNameUnits));
  }
  std::string kept = cut_whole_characters(name, fit);
  // Only a cut name loses its trailing dots, so "abc..." kept whole keeps them; the loop stops at
  // one character.
  if (kept.size() < name.size()) {
    while (kept.size() > 1 && kept.back() == '.') kept.pop_back();
  }
  return kept;
}

fs::path create_unique_folder(const fs::path& root, const std::string& name) {
  std::error_code ec;
  // Its error is left to the loop: when the root cannot be made, create_directory fails below and
  // the thrown message names the root.
  fs::create_directories(root, ec);
  for (int n = 1;; ++n) {
    const fs::path candidate = root / utf8_path(n == 1 ? name : name + "_" + std::to_string(n));
    ec.clear();
    // True only when a new directory was made; an existing directory gives false, so two callers
    // never get the same folder.
    if (fs::create_directory(candidate, ec)) return candidate;
    // Taken, by a folder or by anything else of that name (a file, a link):
    // either way the next name is tried.
    std::error_code taken_ec;
    // symlink_status does not follow links, so a dangling link counts as taken; an error while
    // checking counts as not taken.
    const bool taken = fs::symlink_status(candidate, taken_ec).type() != fs::file_type::not_found && !taken_ec;
    // Throws when a name is free yet still cannot be made, or after "_1000", so the loop cannot
    // run for ever.
    if (!taken || n >= 1000) {
      throw std::runtime_error("保存先（" + path_utf8(root) + "）に結果のフォルダを作れません" +
                               (ec ? "（" + error_code_text(ec) + "）" : "") +
                               "。上の「保存先」で、書き込めるフォルダを選び直してください");
    }
  }
}

std::string db_yaml(const Json& mapping) { return yaml_block(mapping); }

std::string recipe_json(const Json& recipe) { return dump_pretty(recipe); }

void write_binary_file(const fs::path& path, const std::string& bytes) { replace_file(path, bytes); }

void write_text_file(const fs::path& path, const std::string& text) {
  write_binary_file(path, with_platform_line_ends(text));
}

void rewrite_missing_files(const fs::path& folder, const std::vector<SavedFile>& files) {
  for (const SavedFile& file : files) {
    const fs::path path = folder / utf8_path(file.name);
    std::error_code ec;
    // A name that exists, or whose existence cannot be checked, is left alone; only a file plainly
    // missing is written again.
    if (fs::exists(path, ec) || ec) continue;
    write_text_file(path, file.text);
  }
}

bool record_fits(const std::string& recipe_text) {
  // Room for what a picture's copy adds ("candidate", "member", "picture").
  constexpr std::size_t kCarriedFields = 256;
  const std::size_t written = with_platform_line_ends(recipe_text).size();
  // Both limits must hold, since the same text also travels in every picture with up to
  // kCarriedFields bytes more.
  return written + kCarriedFields <= std::min(MAX_RECIPE_BYTES, MAX_PNG_TEXT_BYTES);
}

RecordFile read_record_file(const fs::path& folder, const std::string& name, std::size_t max_bytes) {
  RecordFile out;
  std::error_code ec;
  // Anything present under the name, even a dangling link, goes on to read_file_below; only an
  // absent name stays kMissing.
  if (fs::symlink_status(folder / utf8_path(name), ec).type() == fs::file_type::not_found) return out;
  FileBelow found = read_file_below(folder, {name}, max_bytes);
  switch (found.kind) {
    case FileBelow::Kind::kFile:
      out.state = RecordFile::State::kRead;
      out.text = std::move(found.bytes);
      return out;
    case FileBelow::Kind::kTooLarge:
      out.problem = name + " が大きすぎるため読めません（" + std::to_string(max_bytes / 1024) + "KBまで）";
      break;
    default:
      out.problem = name + " は普通のファイルではないため読めません";
      break;
  }
  out.state = RecordFile::State::kUnreadable;
  return out;
}

std::string files_url(const fs::path& folder, const std::string& file_name) {
  return "/files/" + path_utf8(folder.filename()) + "/" + file_name;
}

SlotFailures slot_failures(const Json& slots) {
  SlotFailures failures;
  if (!slots.is_object() || !slots.contains("failures") || !slots["failures"].is_object()) return failures;
  for (const auto& [slot, failure] : slots["failures"].items()) {
    if (!failure.is_object()) continue;
    const auto cause = failure.find("cause");
    const auto message = failure.find("message");
    if (cause == failure.end() || !cause->is_string() || message == failure.end() || !message->is_string()) continue;
    // Messages are cut to SLOT_MESSAGE_CHARS on reading too, so an oversized message in a
    // copied-in folder comes back cut as when written.
    failures[slot] = {cause->get<std::string>(), first_chars(message->get<std::string>(), SLOT_MESSAGE_CHARS)};
  }
  return failures;
}

namespace {

// Only the failures of pictures that slots.json lists as failed are kept:
// a picture drawn since has no failure left to explain.
void put_failures(Json& slots, const SlotFailures& failures) {
  std::set<std::string> failed;
  // The failed numbers become text keys to match the failures map, so 3 matches "3".
  for (const Json& n : slots["failed"]) failed.insert(std::to_string(n.get<int>()));
  if (slots.contains("group") && slots["group"] == "failed") failed.insert("group");
  Json out = Json::object();
  for (const auto& [slot, failure] : failures) {
    if (!failed.count(slot)) continue;
    out[slot] = {{"cause", failure.cause}, {"message", first_chars(failure.message, SLOT_MESSAGE_CHARS)}};
  }
  if (!out.empty()) slots["failures"] = std::move(out);
}

}  // namespace

void record_slots(const fs::path& folder, int count, const std::vector<int>& failed, bool finished,
                  const SlotFailures& failures) {
  std::vector<int> sorted = failed;
  std::sort(sorted.begin(), sorted.end());
  Json slots = {{"count", count}, {"failed", sorted}};
  if (!finished) slots["running"] = true;
  // Must follow the setting of "failed" and "group", since put_failures keeps only the failures
  // they list.
  put_failures(slots, failures);
  write_text_file(folder / SLOTS_FILE, recipe_json(slots));
}

void record_cast_slots(const fs::path& folder, const CastSlots& cast) {
  std::vector<int> failed = cast.failed;
  std::sort(failed.begin(), failed.end());
  Json slots = {{"count", cast.count}, {"failed", failed}};
  // An empty group or lineup is left out of the file instead of being written empty.
  if (!cast.group.empty()) slots["group"] = cast.group;
  if (!cast.lineup.empty()) slots["lineup"] = cast.lineup;
  put_failures(slots, cast.failures);
  write_text_file(folder / SLOTS_FILE, recipe_json(slots));
}

}  // namespace mirune
