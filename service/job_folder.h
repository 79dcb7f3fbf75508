// The result folder a job writes into, owned by the job from before it
// exists: it is made and noted in the job's record in one step under
// folder_jobs_lock (service/listed_folder.h), so that no delete or redo ever
// finds it without its job. From then on it is known by its identity
// (platform/file_identity.h): the job writes only while the path still
// reaches the very folder it made, and never makes that folder again once it
// has gone. Thread-safe.
#pragma once

#include <filesystem>
#include <string>

#include "engines/engine.h"
#include "platform/file_identity.h"

namespace mirune {

struct JobFolder {
  std::filesystem::path path;
  FileIdentity identity;
};

// Makes a new folder `name` in `root` for job `job_id` (as
// create_unique_folder does: "<name>_2", ... when it is taken), its record's
// own_folder set before any other request can ask whether a job writes into
// it. Throws as create_unique_folder.
JobFolder claim_new_folder(const std::string& job_id, const std::filesystem::path& root, const std::string& name);

// A result folder that exists already (one drawn into again), as it is now.
// Throws, as ensure_still_there, when it is not there.
JobFolder existing_folder(const std::filesystem::path& path);

// Throws std::runtime_error with the Japanese reason when `folder.path` no
// longer reaches the folder: removed, moved to the trash, or another folder
// in its place.
void ensure_still_there(const JobFolder& folder);

// `gen`, for pictures that go into `folder`, without ever making the folder:
// the tool's picture is written into a temporary folder of its own and
// copied into `folder` only while that is still the job's. A tool run is
// not even begun for a folder that has gone.
GenerateFn drawing_into(const JobFolder& folder, GenerateFn gen);

}  // namespace mirune
