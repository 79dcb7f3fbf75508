// The pictures of result folders that a job hands to a tool as references
// (a derived picture's parent and turnaround sheet), read when the job runs
// and not only checked when it was asked for: each from its output folder
// down without following any link, a regular file only, into a temporary
// folder of the job's own. What the tool gets is then what was read so,
// whatever is put in the picture's place meanwhile.
#pragma once

#include <string>
#include <vector>

#include "engines/attempt.h"

namespace mirune {

class ReferenceCopies {
 public:
  // Copies each of `refs`: full paths <output folder>/<result folder>/<file>
  // below one of this run's output folders (settings.h: used_roots). Throws
  // std::runtime_error with the Japanese reason when one cannot be read so.
  explicit ReferenceCopies(const std::vector<std::string>& refs);

  // The copies' full paths, in the order of `refs`.
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  AttemptFolder folder_;
  std::vector<std::string> paths_;
};

}  // namespace mirune
