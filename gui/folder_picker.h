// The system's folder dialog itself, one half per toolkit
// (folder_picker_fltk.cc, folder_picker_win32.cc); folder_dialog.cc turns its
// answer into the inline tool's output. Main thread of the dialog's process.
#pragma once

#include <string>

namespace mirune {

struct FolderAnswer {
  enum class Kind { kChosen, kCancelled, kFailed };
  Kind kind = Kind::kCancelled;
  std::string text;  // the chosen folder (kChosen) or why the dialog failed (kFailed)
};

// Shows the dialog, titled CHOOSER_PROMPT, opened at `start`, and waits.
FolderAnswer pick_folder(const std::string& start);

}  // namespace mirune
