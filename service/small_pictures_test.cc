/*
 * Tests the small-picture cache against a temporary root and a temporary support folder: each case
 * writes PNG originals below the root and asks the cache for their small versions. The cases check
 * the size the small version is given, where the cache file goes, when a cached file is made
 * again, how transparency is flattened, and which names are refused.
 */
#include "service/small_pictures.h"

#include <gtest/gtest.h>

#include <fstream>

#include "imaging/decode.h"
#include "imaging/png.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

using testing::spit;

class SmallPicturesTest : public ::testing::Test {
 protected:
  // A name that is not ASCII, so the path has to survive the trip through the cache.
  fs::path picture_file() const { return root_.path() / "a" / fs::u8path("候補1.png"); }
  void put(int width, int height, int channels, unsigned char value) {
    spit(picture_file(), encode_png(blank_picture(width, height, channels, value)));
  }
  std::optional<Picture> small(const std::vector<std::string>& names = {"a", "候補1.png"}) {
    const auto bytes = cache_.get(root_.path(), names);
    if (!bytes) return std::nullopt;
    return decode_picture(*bytes);
  }
  mirune::testing::TempDir root_, support_;
  SmallPictures cache_{support_.path() / "small"};
};

TEST_F(SmallPicturesTest, MadeOnceAndAgainWhenTheOriginalChanges) {
  put(1024, 1536, 3, 200);
  const auto first = small();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->height, SMALL_HEIGHT);
  EXPECT_EQ(first->width, 171);
  EXPECT_NEAR(first->at(80, 100)[0], 200, 2);
  // 1024 × 256 / 1536 ≈ 170.7, so a 1024 × 1536 original keeps its shape at 171 × 256.
  const fs::path cached = cache_.cache_file(root_.path(), {"a", "候補1.png"});
  ASSERT_TRUE(fs::exists(cached));
  EXPECT_TRUE(cached.string().rfind(support_.path().string(), 0) == 0);
  // Only the original is in its folder, so nothing was written beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_.path() / "a"), fs::directory_iterator()), 1);

  // The cached one answers while the original stays as it was.
  fs::last_write_time(cached, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto cached_time = fs::last_write_time(cached);
  ASSERT_TRUE(small());
  EXPECT_EQ(fs::last_write_time(cached), cached_time);

  // Same size, new time of change; then a new size.
  put(1024, 1536, 3, 40);
  // Same size, new time of change: the new grey value shows it was made again.
  EXPECT_NEAR(small()->at(80, 100)[0], 40, 2);
  put(300, 100, 3, 90);
  const auto wide = small();
  // 100 pixels high is under SMALL_HEIGHT, so it keeps its size.
  EXPECT_EQ(wide->width, 300);  // never made larger
  EXPECT_EQ(wide->height, 100);
}

TEST_F(SmallPicturesTest, TransparencyLiesOnWhite) {
  // A four-channel picture with every channel at zero should come out near white, not black.
  put(8, 8, 4, 0);
  const auto flat = small();
  ASSERT_TRUE(flat);
  EXPECT_GE(flat->at(4, 4)[0], 250);
}

TEST_F(SmallPicturesTest, OnlyPicturesBelowTheRoot) {
  // Without symbolic links, the link cases cannot be built.
  if (!testing::symlinks_available()) GTEST_SKIP() << "no symbolic links can be made here";
  put(10, 10, 3, 1);
  spit(root_.path() / "a" / "notes.txt", "no picture");
  mirune::testing::TempDir outside;
  spit(outside.path() / "x.png", encode_png(blank_picture(4, 4, 3, 0)));
  fs::create_symlink(outside.path() / "x.png", root_.path() / "a" / "link.png");
  fs::create_directory_symlink(outside.path(), root_.path() / "out");
  // Each name is refused: a text file, a file link, a folder link, "..", a folder alone and a
  // missing file.
  for (const std::vector<std::string>& names : std::vector<std::vector<std::string>>{
           {"a", "notes.txt"}, {"a", "link.png"}, {"out", "x.png"}, {"..", "x.png"}, {"a"}, {"a", "missing.png"}}) {
    EXPECT_FALSE(small(names)) << names.back();
  }
  // The refusals leave the plain picture beside them still served.
  EXPECT_TRUE(small());
}

}  // namespace
}  // namespace mirune
