// mirune-lineup: the two lineup sheets of any pictures, from the command line.
//   mirune-lineup OUT_COLOR OUT_GRAY IMAGE NAME [IMAGE NAME ...]
// Exit 0 when both sheets are written, 1 with the message on failure, 2 with
// the usage line on bad arguments.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "service/lineup.h"

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 3) % 2 != 0) {
    std::fprintf(stderr, "使い方: mirune-lineup OUT_COLOR OUT_GRAY IMAGE NAME [IMAGE NAME …]\n");
    return 2;
  }
  std::vector<std::string> images, names;
  for (int i = 3; i + 1 < argc; i += 2) {
    images.push_back(argv[i]);
    names.push_back(argv[i + 1]);
  }
  try {
    mirune::lineup(images, names, argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "並び画像を作れません: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n%s\n", argv[1], argv[2]);
  return 0;
}
