#include "service/listed_folder.h"

#include <algorithm>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "platform/file_below.h"
#include "platform/file_identity.h"
#include "results/history.h"
#include "service/job_table.h"
#include "service/settings.h"

namespace mirune {
namespace fs = std::filesystem;
namespace {

// The output folder the page listed the folder in: the current one when the
// page names none, else the one of this run whose entry has that very path.
std::optional<fs::path> listing_root(const std::string& name, const std::string& listed_path) {
  const fs::path current = out_root();
  if (listed_path.empty()) return current;
  std::vector<fs::path> roots = used_roots();
  roots.insert(roots.begin(), current);
  for (const fs::path& root : roots) {
    if (path_utf8(root / utf8_path(name)) == listed_path) return root;
  }
  return std::nullopt;
}

// Whether the history lists `name` below `root` as a result folder: a
// plain name of a real folder reached without a link, holding a recipe.
bool listed_result(const fs::path& root, const std::string& name) {
  if (stat_file_below(root, {name}).kind != FileBelow::Kind::kFolder) return false;
  const Json summary = summarise_folder(root / utf8_path(name));
  return summary.is_object() && summary["folder"] == name;
}

}  // namespace

std::optional<fs::path> listed_result_folder(const std::string& name, const std::string& listed_path) {
  if (name.empty()) return std::nullopt;
  const std::optional<fs::path> root = listing_root(name, listed_path);
  if (!root || !listed_result(*root, name)) return std::nullopt;
  return *root / utf8_path(name);
}

bool job_writes_into(const fs::path& folder) {
  const std::optional<FileIdentity> wanted = file_identity(folder);
  if (!wanted) return false;
  for (const std::string& in_use : job_table().folders_in_use()) {
    if (file_identity(utf8_path(in_use)) == wanted) return true;
  }
  return false;
}

bool job_writes_below(const fs::path& folder) {
  const std::optional<FileIdentity> wanted = file_identity(folder);
  if (!wanted) return false;
  for (const std::string& in_use : job_table().folders_in_use()) {
    const std::vector<FileIdentity> holders = identities_up_from(utf8_path(in_use));
    // The first is the job's folder itself.
    if (holders.size() > 1 && std::find(holders.begin() + 1, holders.end(), *wanted) != holders.end()) return true;
  }
  return false;
}

std::mutex& folder_jobs_lock() {
  static auto* lock = new std::mutex;  // never destroyed, like the job table
  return *lock;
}

}  // namespace mirune
