// How long one file or folder name and a whole path may be where results are
// saved, as the file systems and this platform's file calls count them: a
// name the user typed is cut to fit before it becomes part of a path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/env.h"

namespace mirune {

struct PathLimits {
  // One file or folder name in UTF-8 bytes: ext4, APFS and most others take
  // 255 bytes; NTFS takes 255 UTF-16 units, which 255 bytes never pass.
  size_t name_bytes = 255;
  // A whole path in UTF-16 units, without its terminating NUL: Windows'
  // MAX_PATH for a program without long-path support (this one has none).
  // Elsewhere the limit is PATH_MAX (4096 bytes), which names of 255 bytes
  // below a sane folder do not come near.
  size_t path_units = SIZE_MAX;
  // A folder's own path: CreateDirectoryW keeps room for an 8.3 name within
  // MAX_PATH and refuses anything longer.
  size_t folder_units = SIZE_MAX;
};

inline constexpr PathLimits PATH_LIMITS = IS_WIN ? PathLimits{255, 259, 247} : PathLimits{255, SIZE_MAX, SIZE_MAX};

}  // namespace mirune
