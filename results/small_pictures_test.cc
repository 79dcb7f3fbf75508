/*
 * Tests SmallPictures against two temporary folders: one holding the originals and one holding the
 * cache. The fixture writes a flat PNG at root/a/候補1.png, asks the cache for it and decodes the
 * answer. CountingCache gives the cache its own pixel budget and a before_decode hook. The hook
 * counts decodes, records the most that run at once, and holds each decode for 100 ms so that
 * threads started together overlap.
 */
#include "results/small_pictures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "imaging/decode.h"
#include "imaging/png.h"
#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;

using testing::spit;

// support_ is declared before cache_ and is therefore built first, because cache_'s initializer
// uses support_.path().
class SmallPicturesTest : public ::testing::Test {
 protected:
  fs::path picture_file() const { return root_.path() / "a" / fs::u8path("候補1.png"); }
  void put(int width, int height, int channels, unsigned char value) {
    spit(picture_file(), encode_png(blank_picture(width, height, channels, value)));
  }
  // Empty when get gives no bytes; otherwise the cached JPEG is decoded so that tests can check
  // its size and pixels.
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
  // The width is (1024 * 256 + 768) / 1536 = 171. Along the way, k = min(1536 / 512, 1024 / 342) =
  // 2, so box_shrink first takes the picture to 512 x 768.
  EXPECT_EQ(first->width, 171);
  EXPECT_NEAR(first->at(80, 100)[0], 200, 2);
  const fs::path cached = cache_.cache_file(root_.path(), {"a", "候補1.png"});
  ASSERT_TRUE(fs::exists(cached));
  // The cache file lies below the support folder, and folder a still holds only the original, so
  // nothing is written beside the originals.
  EXPECT_TRUE(cached.string().rfind(support_.path().string(), 0) == 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_.path() / "a"), fs::directory_iterator()), 1);

  // The cached one answers while the original stays as it was.
  fs::last_write_time(cached, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // The cache file's time is set an hour back; if get remade the file, this time would change.
  const auto cached_time = fs::last_write_time(cached);
  ASSERT_TRUE(small());
  EXPECT_EQ(fs::last_write_time(cached), cached_time);

  // Same size, new time of change; then a new size.
  put(1024, 1536, 3, 40);
  // The size is the same but the time of change is new, so the stamp line differs and the picture
  // is made again from the new pixels.
  EXPECT_NEAR(small()->at(80, 100)[0], 40, 2);
  put(300, 100, 3, 90);
  const auto wide = small();
  // A height of 100 is within SMALL_HEIGHT, so the picture is encoded at its own size.
  EXPECT_EQ(wide->width, 300);  // never made larger
  EXPECT_EQ(wide->height, 100);
}

TEST_F(SmallPicturesTest, TransparencyLiesOnWhite) {
  // Alpha is 0 everywhere, so on_white gives (0 + 255 * 255 + 127) / 255 = 255; JPEG may move this
  // a little, hence the check against 250.
  put(8, 8, 4, 0);
  const auto flat = small();
  ASSERT_TRUE(flat);
  EXPECT_GE(flat->at(4, 4)[0], 250);
}

TEST_F(SmallPicturesTest, OnlyPicturesBelowTheRoot) {
  if (!testing::symlinks_available()) GTEST_SKIP() << "no symbolic links can be made here";
  put(10, 10, 3, 1);
  spit(root_.path() / "a" / "notes.txt", "no picture");
  mirune::testing::TempDir outside;
  spit(outside.path() / "x.png", encode_png(blank_picture(4, 4, 3, 0)));
  fs::create_symlink(outside.path() / "x.png", root_.path() / "a" / "link.png");
  fs::create_directory_symlink(outside.path(), root_.path() / "out");
  // A text file, a link to an outside file, a linked folder, "..", a folder and a missing file
  // each give no answer. The real picture is still answered afterwards.
  for (const std::vector<std::string>& names : std::vector<std::vector<std::string>>{
           {"a", "notes.txt"}, {"a", "link.png"}, {"out", "x.png"}, {"..", "x.png"}, {"a"}, {"a", "missing.png"}}) {
    EXPECT_FALSE(small(names)) << names.back();
  }
  EXPECT_TRUE(small());
}

// A cache whose every decode is counted and takes a while, so that
// requests made together overlap.
struct CountingCache {
  // Uses the service's DECODING_PIXELS unless a smaller budget is given.
  explicit CountingCache(const fs::path& dir, long long decoding_pixels = DECODING_PIXELS)
      : budget(decoding_pixels), cache(dir, budget, [this] {
          const int now = ++decoding;
          // This raises most_at_once to now unless another thread has stored a larger value. On
          // failure, compare_exchange_weak reloads seen.
          for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
          }
          ++decodes;
          // The sleep keeps the decode's pixels taken, so other requests meet it while it runs.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          --decoding;
        }) {}
  // Each of `pictures` asked for by `each` requests at once; the answers.
  std::vector<std::optional<std::string>> ask_together(const fs::path& root, const std::vector<std::string>& pictures,
                                                       int each) {
    std::vector<std::optional<std::string>> answers(pictures.size() * each);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i) {
      // Thread i asks for picture i mod the number of pictures. Each thread writes its own slot,
      // and all threads are joined before the answers are read.
      threads.emplace_back([&, i] { answers[i] = cache.get(root, {"a", pictures[i % pictures.size()]}); });
    }
    for (std::thread& t : threads) t.join();
    return answers;
  }
  std::atomic<int> decodes{0}, decoding{0}, most_at_once{0};
  PixelBudget budget;
  SmallPictures cache;
};

TEST_F(SmallPicturesTest, OnePictureAskedForTogetherIsDecodedOnce) {
  put(300, 600, 3, 120);
  CountingCache counting(support_.path() / "small");
  const auto answers = counting.ask_together(root_.path(), {"候補1.png"}, 4);
  // Four requests cause one decode: the others wait for the first request's Making or read the
  // file it stored.
  EXPECT_EQ(counting.decodes, 1);
  ASSERT_TRUE(answers[0]);
  for (const auto& answer : answers) EXPECT_EQ(answer, answers[0]);
  EXPECT_EQ(decode_picture(*answers[0]).height, SMALL_HEIGHT);
}

TEST_F(SmallPicturesTest, DecodingWaitsForRoomInThePixelBudget) {
  for (const char* name : {"1.png", "2.png", "3.png"}) {
    spit(root_.path() / "a" / name, encode_png(blank_picture(200, 400, 3, 60)));
  }
  const long long one = 200 * 400;
  // A budget of 1.5 pictures lets only one 200 x 400 decode hold its share at a time, so
  // most_at_once must stay 1.
  CountingCache counting(support_.path() / "small", one + one / 2);  // room for one at a time, not two
  const auto answers = counting.ask_together(root_.path(), {"1.png", "2.png", "3.png"}, 1);
  for (const auto& answer : answers) EXPECT_TRUE(answer);
  EXPECT_EQ(counting.decodes, 3);
  EXPECT_EQ(counting.most_at_once, 1);
}

// What cannot be made small is tried once per version of the file: the
// page asks for it on every view.
TEST_F(SmallPicturesTest, AFailureIsNotTriedAgainUntilTheFileChanges) {
  // A GIF of 35 bytes on a screen of 23000 x 23000, refused from its
  // header; and bytes that are no picture at all.
  const std::string bomb("GIF89a\xd8\x59\xd8\x59\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                         ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 35);
  // Each case gets a new CountingCache, so its failures map starts empty.
  for (const std::string& bytes : {bomb, std::string("no picture")}) {
    CountingCache counting(support_.path() / "small");
    spit(picture_file(), bytes);
    for (int view = 0; view < 3; ++view) EXPECT_FALSE(counting.cache.get(root_.path(), {"a", "候補1.png"}));
    // Three views cause one decode; the later views find the same stamp in failed.
    EXPECT_EQ(counting.decodes, 1);

    // Moving the time of change back changes the stamp, which allows exactly one more try.
    fs::last_write_time(picture_file(), fs::last_write_time(picture_file()) - std::chrono::hours(1));
    EXPECT_FALSE(counting.cache.get(root_.path(), {"a", "候補1.png"}));
    EXPECT_EQ(counting.decodes, 2);

    // A real picture succeeds, which also erases the remembered failure.
    put(40, 30, 3, 9);
    EXPECT_TRUE(counting.cache.get(root_.path(), {"a", "候補1.png"}));
    EXPECT_EQ(counting.decodes, 3);
  }
}

}  // namespace
}  // namespace mirune
