// The check program as the end-to-end tests run it: its exit status and what
// it prints for a set that keeps every rule, one that breaks some, and a file
// that cannot be read.
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/png.h"
#include "platform/process.h"
#include "results/sticker_rules.h"
#include "results/zip_file.h"
#include "tests/testing/testing.h"
#include "results/sticker_testing.h"

namespace mirune {
namespace {

Picture disc(int width, int height, int inset = 12) {
  return testing::sticker_disc(width, height, inset, {250, 180, 90});
}

std::string set_zip(int count, const Picture& sticker) {
  std::vector<ZipEntry> entries;
  for (int i = 1; i <= count; ++i) entries.push_back({sticker_file_name(i), encode_png(sticker)});
  entries.push_back({"main.png", encode_png(disc(240, 240))});
  entries.push_back({"tab.png", encode_png(disc(96, 74))});
  return zip_archive(entries);
}

ProcessResult check(const std::vector<std::filesystem::path>& zips) {
  ProcessOptions options;
  options.argv = {MIRUNE_STICKER_CHECK};
  for (const auto& zip : zips) options.argv.push_back(zip.string());
  options.timeout_seconds = 120;
  return run_process(options);
}

TEST(StickerCheck, SaysWhetherEverySetKeepsEveryRule) {
  testing::TempDir dir;
  const auto good = dir.path() / "good.zip", odd = dir.path() / "odd.zip", missing = dir.path() / "missing.zip";
  testing::spit(good, set_zip(8, disc(370, 320)));
  testing::spit(odd, set_zip(16, disc(369, 320)));

  const ProcessResult passed = check({good});
  EXPECT_EQ(passed.exit_code, 0) << passed.out << passed.err;
  EXPECT_EQ(passed.out, good.string() + ": すべての決まりを満たしています\n");

  const ProcessResult failed = check({good, odd, missing});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.out.find(odd.string() + ": 01.png：幅が奇数です（369 × 320）\n"), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find(odd.string() + ": 16.png：幅が奇数です（369 × 320）\n"), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find(missing.string() + ": ファイルを読めません"), std::string::npos) << failed.out;

  EXPECT_EQ(check({}).exit_code, 2);
}

}  // namespace
}  // namespace mirune
