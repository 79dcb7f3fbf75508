// The sticker set check as a program, for tests and scripts that hold a set's
// ZIP: every rule of results/sticker_rules.h, checked on the file's bytes.
//   sticker_check ZIP...   prints each finding (or that all rules hold) and
//                          ends with 0 when every ZIP keeps every rule, else 1
//                          (2 for a wrong call).
#include <exception>
#include <iostream>

#include "common/files.h"
#include "results/sticker_rules.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "使い方: sticker_check ZIP...\n";
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    std::string bytes;
    try {
      bytes = mirune::read_file(mirune::utf8_path(path));
    } catch (const std::exception& e) {
      std::cout << path << ": " << e.what() << "\n";
      status = 1;
      continue;
    }
    const std::vector<mirune::StickerFinding> findings = mirune::check_sticker_zip(bytes);
    if (findings.empty()) std::cout << path << ": すべての決まりを満たしています\n";
    for (const mirune::StickerFinding& finding : findings) std::cout << path << ": " << finding.message << "\n";
    if (!findings.empty()) status = 1;
  }
  return status;
}
