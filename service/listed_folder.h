// A result folder as the page names it (its name as the history lists it,
// and the path it was listed under): found only directly inside an output
// folder of this run, as a real folder reached without a link that holds a
// recipe. Endpoints that change or remove a folder find it here, and ask
// whether a job of this run still writes into it or into a folder inside
// it. Thread-safe.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace mirune {

// The folder `name` as listed under `listed_path` (its "folder_path"; the
// current output folder is meant when it is empty), or nothing when the
// history would not list it so.
std::optional<std::filesystem::path> listed_result_folder(const std::string& name, const std::string& listed_path);

// Whether a job of this run that has not ended writes into `folder`, or
// (job_writes_below) into a folder somewhere inside it. Folders are compared
// by identity (platform/file_identity.h), never by how their paths are
// spelled: a link on either path changes nothing. Reads the job table's
// folders in use, not its records.
bool job_writes_into(const std::filesystem::path& folder);
bool job_writes_below(const std::filesystem::path& folder);

// Held from the check of job_writes_into until a job on an existing folder
// is in the job table (or the folder is gone), and by a new job from before
// its folder is made until its record names it (service/job_folder.h): two
// requests on one folder never both pass the check, and no check misses a
// folder being made.
std::mutex& folder_jobs_lock();

}  // namespace mirune
