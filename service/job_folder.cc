/*
 * Makes and watches the folder a job writes into. claim_new_folder creates the folder and records
 * it as the job's own while holding folder_jobs_lock, then takes the folder's identity. After
 * that, ensure_still_there compares the folder's current identity at its path with the one taken,
 * and throws when they differ. drawing_into wraps a generator so that this check runs before and
 * after every picture.
 */
#include "service/job_folder.h"

#include <mutex>
#include <stdexcept>

#include "common/files.h"
#include "engines/attempt.h"
#include "platform/replace_file.h"
#include "results/records.h"
#include "service/job_table.h"
#include "service/listed_folder.h"

namespace mirune {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void folder_gone(const fs::path& path) {
  throw std::runtime_error("保存先のフォルダがなくなりました（削除されたか、移されました）: " + path_utf8(path));
}

}  // namespace

JobFolder claim_new_folder(const std::string& job_id, const fs::path& root, const std::string& name) {
  std::lock_guard<std::mutex> lock(folder_jobs_lock());
  // Creating the folder and setting own_folder happen under the same lock, so a caller holding
  // folder_jobs_lock never sees the folder without its job.
  const fs::path made = create_unique_folder(root, name);
  job_table().update(job_id, [&](JobRecord& record) { record.own_folder = path_utf8(made); });
  const std::optional<FileIdentity> identity = file_identity(made);
  if (!identity) folder_gone(made);
  return {made, *identity};
}

JobFolder existing_folder(const fs::path& path) {
  const std::optional<FileIdentity> identity = file_identity(path);
  if (!identity) folder_gone(path);
  return {path, *identity};
}

void ensure_still_there(const JobFolder& folder) {
  // A path that no longer resolves gives no identity, which never equals the stored one, so
  // removal counts the same as replacement.
  if (file_identity(folder.path) != folder.identity) folder_gone(folder.path);
}

GenerateFn drawing_into(const JobFolder& folder, GenerateFn gen) {
  return [folder, gen = std::move(gen)](const std::string& prompt, const std::string& out,
                                        const std::vector<std::string>& refs) {
    ensure_still_there(folder);
    // The engine makes the folder of what it writes: here that is a folder
    // of the picture's own, never the job's.
    const AttemptFolder staging("mirune-drawing-");
    // Only the file name of `out` is kept, so the engine writes inside the staging folder and
    // creates nothing in the job's folder.
    const fs::path staged = staging.path() / utf8_path(out).filename();
    gen(prompt, path_utf8(staged), refs);
    ensure_still_there(folder);
    // The picture is copied only after the second check, so a folder removed while the tool ran
    // never receives it.
    replace_file(utf8_path(out), read_file(staged));
    return out;
  };
}

}  // namespace mirune
