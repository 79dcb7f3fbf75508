#include "gui/folder_picker.h"

#include <FL/Fl.H>
#include <FL/Fl_Native_File_Chooser.H>

#include "gui/fltk_fonts.h"
#include "platform/desktop.h"

namespace mirune {

FolderAnswer pick_folder(const std::string& start) {
  use_japanese_fonts();
  // FLTK needs no owner window for its native dialog, and FLTK 1.3 cannot
  // mark a window topmost; the dialog is this process's only window.
  Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_DIRECTORY);
  chooser.title(CHOOSER_PROMPT.c_str());
  chooser.directory(start.c_str());
  FolderAnswer answer;
  switch (chooser.show()) {
    case 0:
      if (chooser.filename() != nullptr) {
        answer.kind = FolderAnswer::Kind::kChosen;
        answer.text = chooser.filename();
      }
      break;
    case -1:
      answer.kind = FolderAnswer::Kind::kFailed;
      answer.text = chooser.errmsg() ? chooser.errmsg() : "";
      break;
    default:  // cancelled
      break;
  }
  return answer;
}

}  // namespace mirune
