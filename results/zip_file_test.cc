/*
 * Tests the ZIP writer and reader: a write-and-read round trip, reading an archive made by another
 * tool, refusing damaged or over-limit input with the expected message, and surviving every
 * truncation and many single-byte changes. The damaged inputs are copies of PYTHON_ZIP with fields
 * of its first central record patched at known offsets by the local put32.
 */
#include "results/zip_file.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace mirune {
namespace {

// A ZIP made by Python's zipfile (the bytes pasted here once, so that the
// test needs no Python): "挨拶.txt" deflated ("おはよう " twenty times),
// "a/empty.txt" deflated and empty, "stored.bin" stored (bytes 0 to 7).
//   python3 -c 'import zipfile, io; b = io.BytesIO(); z = zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED);
//     z.writestr("挨拶.txt", "おはよう " * 20); z.writestr("a/empty.txt", "");
//     z.writestr(zipfile.ZipInfo("stored.bin"), bytes(range(8)), compress_type=zipfile.ZIP_STORED); z.close()'
const std::string PYTHON_ZIP(
    "\x50\x4b\x03\x04\x14\x00\x00\x08\x08\x00\xb5\x1c\x92\x5d\x19\x7c\x3b\x2d\x13\x00\x00\x00\x04\x01"
    "\x00\x00\x0a\x00\x00\x00\xe6\x8c\xa8\xe6\x8b\xb6\x2e\x74\x78\x74\x7b\xdc\xd8\xf5\xb8\x71\xfd\xe3"
    "\xa6\x8e\xc7\x8d\x6d\x0a\x8f\x47\x26\x07\x00\x50\x4b\x03\x04\x14\x00\x00\x00\x08\x00\xb5\x1c\x92"
    "\x5d\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x0b\x00\x00\x00\x61\x2f\x65\x6d\x70\x74\x79"
    "\x2e\x74\x78\x74\x03\x00\x50\x4b\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00\x9f\x68\xaa\x88"
    "\x08\x00\x00\x00\x08\x00\x00\x00\x0a\x00\x00\x00\x73\x74\x6f\x72\x65\x64\x2e\x62\x69\x6e\x00\x01"
    "\x02\x03\x04\x05\x06\x07\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x08\x08\x00\xb5\x1c\x92\x5d\x19\x7c"
    "\x3b\x2d\x13\x00\x00\x00\x04\x01\x00\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01"
    "\x00\x00\x00\x00\xe6\x8c\xa8\xe6\x8b\xb6\x2e\x74\x78\x74\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00"
    "\x08\x00\xb5\x1c\x92\x5d\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x0b\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x80\x01\x3b\x00\x00\x00\x61\x2f\x65\x6d\x70\x74\x79\x2e\x74\x78\x74\x50"
    "\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00\x9f\x68\xaa\x88\x08\x00\x00\x00\x08"
    "\x00\x00\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x66\x00\x00\x00\x73\x74\x6f"
    "\x72\x65\x64\x2e\x62\x69\x6e\x50\x4b\x05\x06\x00\x00\x00\x00\x03\x00\x03\x00\xa9\x00\x00\x00\x96"
    "\x00\x00\x00\x00\x00",
    341);

// Offsets within PYTHON_ZIP's central directory (0x96): the first entry's
// fields.
constexpr size_t FIRST_CENTRAL = 0x96;

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Overwrites four bytes, least significant first, at a given offset, unlike the writer's appending
// put32; the string must already hold those bytes.
void put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

TEST(ZipFile, WrittenEntriesReadBackWithTheirNamesAndBytes) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  // Bytes 0–255, a multi-byte UTF-8 name inside a folder, and an empty entry cover the awkward
  // cases of both data and names.
  const std::vector<ZipEntry> entries = {{"01.png", binary}, {"みるね/名前.txt", "テキスト"}, {"empty", ""}};
  const std::string zip = zip_archive(entries, {2026, 12, 24, 18, 30, 15});
  const std::vector<ZipEntry> back = read_zip(zip);
  ASSERT_EQ(back.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(back[i].name, entries[i].name);
    EXPECT_EQ(back[i].bytes, entries[i].bytes);
  }
  // Stored, with the UTF-8 flag, at the time given (DOS form, two seconds).
  EXPECT_EQ(zip.substr(0, 4), std::string("PK\x03\x04", 4));
  // Byte 7 is the high byte of the flags, so 0x08 there is bit 11, the UTF-8 flag; byte 8 is the
  // low byte of the method, 0 for stored.
  EXPECT_EQ(static_cast<unsigned char>(zip[7]) & 0x08, 0x08);
  EXPECT_EQ(zip[8], 0);
  // Bytes 10–11 hold the DOS time; 15 seconds halves to 7.
  EXPECT_EQ(static_cast<unsigned char>(zip[10]) | static_cast<unsigned char>(zip[11]) << 8, 18 << 11 | 30 << 5 | 7);
  // Bytes 12–13 hold the DOS date, with the year counted from 1980.
  EXPECT_EQ(static_cast<unsigned char>(zip[12]) | static_cast<unsigned char>(zip[13]) << 8, 46 << 9 | 12 << 5 | 24);
}

TEST(ZipFile, ReadsWhatPythonsZipfileWrote) {
  const std::vector<ZipEntry> entries = read_zip(PYTHON_ZIP);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "挨拶.txt");
  EXPECT_EQ(entries[0].bytes, repeated("おはよう ", 20));
  EXPECT_EQ(entries[1].name, "a/empty.txt");
  EXPECT_EQ(entries[1].bytes, "");
  EXPECT_EQ(entries[2].name, "stored.bin");
  EXPECT_EQ(entries[2].bytes, std::string("\0\1\2\3\4\5\6\7", 8));
}

TEST(ZipFile, RefusesWhatItCannotTrustWithAReason) {
  struct Case {
    const char* what;
    std::string bytes;
    ZipLimits limits;
    const char* message;
  };
  // Each copy changes exactly one thing, so the expected message points to a single check.
  std::string bad_crc = PYTHON_ZIP;
  // Flipping one data bit leaves every structure intact, so only the CRC comparison can notice it.
  bad_crc[0x91] ^= 1;  // a byte of stored.bin's data
  std::string longer = PYTHON_ZIP;
  // Declaring 100 bytes for a stream that inflates to 260 makes inflate_raw fill its spare byte
  // and fail.
  put32(longer, FIRST_CENTRAL + 24, 100);  // the text inflates to 260 bytes
  std::string outside = PYTHON_ZIP;
  // A local offset far past the file's end makes the signature read fail inside Reader, which
  // gives the cut-short message.
  put32(outside, FIRST_CENTRAL + 42, 0x7FFFFFF0);
  std::string encrypted = PYTHON_ZIP;
  // Sets bit 0 of the first entry's flags, the encryption bit.
  encrypted[FIRST_CENTRAL + 8] |= 1;
  std::string bzip2 = PYTHON_ZIP;
  // Method 12 is neither stored nor deflated, and the message shows the number.
  bzip2[FIRST_CENTRAL + 10] = 12;
  std::string zip64 = PYTHON_ZIP;
  // Puts the ZIP64 mark into the first entry's compressed size.
  put32(zip64, FIRST_CENTRAL + 20, 0xFFFFFFFF);
  // The limit cases: a maximum of 2 entries against 3; a per-entry maximum of 100 against the
  // 260-byte text; and a total of 262, which lets 260 and 0 through and then refuses stored.bin's
  // 8 bytes because only 2 remain.
  const std::vector<Case> cases = {
      {"no ZIP at all", "just some text that is long enough", {}, "ZIP ファイルではありません"},
      {"empty", "", {}, "ZIP ファイルではありません"},
      {"a wrong checksum", bad_crc, {}, "チェックサムが合いません"},
      {"a stream longer than its entry", longer, {}, "壊れています"},
      {"data outside the file", outside, {}, "途中で切れています"},
      {"encrypted", encrypted, {}, "暗号化"},
      {"another method", bzip2, {}, "圧縮方式（12）"},
      {"ZIP64 sizes", zip64, {}, "ZIP64"},
      {"too many entries", PYTHON_ZIP, {2, 1000, 1000}, "多すぎます（3 個）"},
      {"an entry too large", PYTHON_ZIP, {10, 100, 1000}, "挨拶.txt が大きすぎます（260 バイト）"},
      {"too much in all", PYTHON_ZIP, {10, 1000, 262}, "stored.bin が大きすぎます"},
  };
  // A normal return counts as a failure; a thrown runtime_error must contain the expected
  // fragment.
  for (const Case& c : cases) {
    try {
      read_zip(c.bytes, c.limits);
      ADD_FAILURE() << c.what << ": read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

// Every cut and every changed byte either reads or is refused with a
// message; none crashes or reads past the end.
TEST(ZipFile, DamagedFilesAreRefusedNeverReadOutOfBounds) {
  // Every proper prefix must throw: losing even the last byte removes the only place where the end
  // record could start.
  for (size_t length = 0; length < PYTHON_ZIP.size(); ++length) {
    EXPECT_THROW(read_zip(PYTHON_ZIP.substr(0, length)), std::runtime_error) << length;
  }
  // A changed byte may still read or may be refused; the test only requires that nothing crashes
  // and that no exception other than runtime_error escapes.
  for (size_t at = 0; at < PYTHON_ZIP.size(); ++at) {
    for (unsigned char flip : {0x01, 0x80, 0xFF}) {
      std::string damaged = PYTHON_ZIP;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      try {
        read_zip(damaged);
      } catch (const std::runtime_error&) {
      }
    }
  }
}

TEST(ZipFile, RefusesToWriteWhatAZipCannotHold) {
  // An empty name is refused, and so is a 70,000-byte name, which is over the 16-bit limit.
  EXPECT_THROW(zip_archive({{"", "x"}}), std::runtime_error);
  EXPECT_THROW(zip_archive({{std::string(70000, 'a'), "x"}}), std::runtime_error);
  // An empty archive is just an end record, and reading it gives zero entries.
  EXPECT_EQ(read_zip(zip_archive({})).size(), 0u);
}

}  // namespace
}  // namespace mirune
