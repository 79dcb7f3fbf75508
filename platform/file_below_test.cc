#include "platform/file_below.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <chrono>
#include <future>

#include "tests/testing/testing.h"

namespace mirune {
namespace {

namespace fs = std::filesystem;
using Kind = FileBelow::Kind;

// A root holding a file, a folder with a file, and links out of the root and
// within it; and a file outside the root that the links point at.
class FileBelowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::symlinks_available()) GTEST_SKIP() << "no symbolic links can be made here";
    testing::spit(root() / "a.txt", "hello");
    testing::spit(root() / "sub" / "b.txt", "inner");
    testing::spit(outside_.path() / "secret.txt", "secret");
    fs::create_symlink(outside_.path() / "secret.txt", root() / "out.txt");
    fs::create_directory_symlink(outside_.path(), root() / "away");
    fs::create_symlink(root() / "a.txt", root() / "same.txt");
    fs::create_directory_symlink(root() / "sub", root() / "sub_link");
  }
  fs::path root() const { return root_.path(); }

  testing::TempDir root_, outside_;
};

TEST_F(FileBelowTest, OnlyPlainNamesOfRealFilesAndFoldersAreFound) {
  const std::pair<std::vector<std::string>, Kind> cases[] = {
      {{"a.txt"}, Kind::kFile},
      {{"sub", "b.txt"}, Kind::kFile},
      {{"sub"}, Kind::kFolder},
      {{}, Kind::kFolder},                   // the root itself
      {{"out.txt"}, Kind::kNothing},         // a link out of the root
      {{"away", "secret.txt"}, Kind::kNothing},
      {{"same.txt"}, Kind::kNothing},        // a link, even one that stays inside
      {{"sub_link", "b.txt"}, Kind::kNothing},
      {{"sub", "..", "a.txt"}, Kind::kNothing},
      {{"."}, Kind::kNothing},
      {{""}, Kind::kNothing},
      {{"sub/b.txt"}, Kind::kNothing},       // one component per name
      {{std::string("a.txt\0x", 7)}, Kind::kNothing},
      {{"a.txt", "x"}, Kind::kNothing},      // below a file
      {{"missing.txt"}, Kind::kNothing},
  };
  for (const auto& [names, kind] : cases) {
    const std::string shown = names.empty() ? "(root)" : names.back();
    EXPECT_EQ(read_file_below(root(), names).kind, kind) << shown;
    EXPECT_EQ(stat_file_below(root(), names).kind, kind) << shown;
    const FileBelow opened = open_file_below(root(), names);
    EXPECT_EQ(opened.kind, kind) << shown;
    EXPECT_EQ(opened.file != nullptr, kind == Kind::kFile) << shown;  // nothing else is left open
  }
}

TEST_F(FileBelowTest, ReadGivesTheBytesAndStatOnlySizeAndTime) {
  const FileBelow read = read_file_below(root(), {"a.txt"});
  EXPECT_EQ(read.bytes, "hello");
  EXPECT_EQ(read.size, 5u);
  const FileBelow stat = stat_file_below(root(), {"a.txt"});
  EXPECT_EQ(stat.bytes, "");
  EXPECT_EQ(stat.size, 5u);
  EXPECT_EQ(stat.modified_ns, read.modified_ns);
  // The time's zero is the system's own; a change shows to the nanosecond.
  const auto changed = fs::last_write_time(root() / "a.txt") + std::chrono::milliseconds(1500);
  fs::last_write_time(root() / "a.txt", changed);
  EXPECT_EQ(stat_file_below(root(), {"a.txt"}).modified_ns - read.modified_ns, 1500000000);
}

TEST_F(FileBelowTest, AnOpenFileIsReadInPiecesFromWhatWasChecked) {
  std::string content(200001, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 / 7);
  testing::spit(root() / "sub" / "big.bin", content);
  const FileBelow opened = open_file_below(root(), {"sub", "big.bin"});
  ASSERT_NE(opened.file, nullptr);
  EXPECT_EQ(opened.file->size(), content.size());
  // A link put in its place after the check changes nothing for the reader.
  fs::rename(root() / "sub" / "big.bin", root() / "sub" / "moved.bin");
  fs::create_symlink(outside_.path() / "secret.txt", root() / "sub" / "big.bin");
  std::string read;
  char piece[65536];
  long n = 0;
  while ((n = opened.file->read_some(piece, sizeof piece)) > 0) {
    EXPECT_LE(n, static_cast<long>(sizeof piece));
    read.append(piece, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(read == content) << read.size() << " bytes read";
}

#if !defined(_WIN32)
TEST_F(FileBelowTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  ASSERT_EQ(::mkfifo((root() / "pipe.png").c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&] { return open_file_below(root(), {"pipe.png"}); });
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const FileBelow fifo = opened.get();
  EXPECT_EQ(fifo.kind, Kind::kNothing);
  EXPECT_EQ(fifo.file, nullptr);
}
#endif

TEST_F(FileBelowTest, TheRootItselfMayBeReachedThroughALink) {
  testing::TempDir elsewhere;
  const fs::path linked_root = elsewhere.path() / "root";
  fs::create_directory_symlink(root(), linked_root);
  EXPECT_EQ(read_file_below(linked_root, {"sub", "b.txt"}).bytes, "inner");
  EXPECT_EQ(read_file_below(root() / "missing", {"a.txt"}).kind, Kind::kNothing);
}

}  // namespace
}  // namespace mirune
