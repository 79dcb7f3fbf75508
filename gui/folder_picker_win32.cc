/*
 * Shows the Windows shell's folder picker through COM and maps its outcome to a FolderAnswer.
 * pick_folder initialises COM on the calling thread, creates the dialog, sets folder-only options,
 * the title and the start folder, then shows it modally. Com wrappers release each interface when
 * their scope ends, inside a block that closes before CoUninitialize.
 */
#include "gui/folder_picker.h"

#include <windows.h>
#include <shobjidl.h>

#include <cstdio>

#include "platform/desktop.h"
#include "platform/env.h"

namespace mirune {
namespace {

// Releases a COM interface pointer when it goes out of scope.
template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

std::string failure(const char* step, HRESULT hr) {
  char code[16];
  // The HRESULT is printed as eight upper-case hex digits, and 16 bytes hold those and the
  // terminator.
  std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(hr));
  return std::string("フォルダを選ぶ画面が動きませんでした（") + step + " 0x" + code + "）";
}

}  // namespace

// The shell's own folder picker (IFileOpenDialog with FOS_PICKFOLDERS), the
// dialog Explorer uses, with the start folder preselected when it exists.
FolderAnswer pick_folder(const std::string& start) {
  FolderAnswer answer;
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // When this call fails, COM was not initialised, so the early return skips CoUninitialize.
  if (FAILED(init)) return {FolderAnswer::Kind::kFailed, failure("CoInitializeEx", init)};
  {
    Com<IFileOpenDialog> dialog;
    HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p));
    if (FAILED(hr)) {
      answer = {FolderAnswer::Kind::kFailed, failure("CoCreateInstance", hr)};
    } else {
      FILEOPENDIALOGOPTIONS options = 0;
      dialog->GetOptions(&options);
      dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
      dialog->SetTitle(utf8_path(CHOOSER_PROMPT).wstring().c_str());
      Com<IShellItem> folder;
      // A start path that does not parse into a shell item leaves the dialog at its default folder
      // rather than failing.
      if (SUCCEEDED(::SHCreateItemFromParsingName(utf8_path(start).wstring().c_str(), nullptr,
                                                  IID_PPV_ARGS(&folder.p)))) {
        dialog->SetFolder(folder.p);
      }
      hr = dialog->Show(nullptr);
      Com<IShellItem> chosen;
      PWSTR path = nullptr;
      // Cancel comes back as a failing HRESULT, so it is tested before FAILED.
      if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        answer.kind = FolderAnswer::Kind::kCancelled;
      } else if (FAILED(hr)) {
        answer = {FolderAnswer::Kind::kFailed, failure("Show", hr)};
      } else if (FAILED(hr = dialog->GetResult(&chosen.p)) ||
                 FAILED(hr = chosen->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        answer = {FolderAnswer::Kind::kFailed, failure("GetResult", hr)};
      } else {
        answer = {FolderAnswer::Kind::kChosen, path_utf8(fs::path(path))};
        ::CoTaskMemFree(path);
      }
    }
  }
  ::CoUninitialize();
  return answer;
}

}  // namespace mirune
