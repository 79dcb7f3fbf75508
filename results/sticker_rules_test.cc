/*
 * Checks check_sticker_zip and check_sticker_png on hand-built sets. Good sets of every allowed
 * size must pass, and each broken variant of a set of eight must give exactly the listed findings,
 * in order. Sets are lists of ZipEntry turned into archives by zip_archive. PNGs come from
 * encode_png of synthetic discs, or are assembled chunk by chunk by raw_png for kinds such as
 * palette and 16-bit. padded grows a PNG past size limits without changing its picture. Further
 * tests cover the ZIP's own limits, soft edges and shown_size.
 */
#include "results/sticker_rules.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <functional>

#include "imaging/deflate.h"
#include "imaging/png.h"
#include "results/zip_file.h"
#include "results/sticker_testing.h"

namespace mirune {
namespace {

// A stand-in sticker: an opaque disc with a one-pixel soft edge on a
// transparent canvas, `inset` pixels from its nearest side.
Picture disc(int width, int height, int inset = 20) {
  // The same disc as in the export tests, in another colour.
  return testing::sticker_disc(width, height, inset, {240, 150, 160});
}

void put_be32(std::string& out, uint32_t value) {
  // Big-endian, the byte order of every PNG integer.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xFF);
}

void put_chunk(std::string& png, const std::string& type, const std::string& data) {
  // A chunk is its data length, then its type and data, then a CRC-32 over the type and data only.
  put_be32(png, static_cast<uint32_t>(data.size()));
  const std::string body = type + data;
  png += body;
  put_be32(png, static_cast<uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A PNG of any depth and colour type from its unfiltered rows, with
// `chunks` (type, data) before its data.
std::string raw_png(int width, int height, int depth, int colour_type, const std::string& rows,
                    const std::vector<std::pair<std::string, std::string>>& chunks = {}) {
  std::string header;
  put_be32(header, width);
  put_be32(header, height);
  header += static_cast<char>(depth);
  header += static_cast<char>(colour_type);
  // Compression, filter and interlace methods, all 0.
  header.append(3, '\0');
  // The byte length of one row; `rows` must divide evenly by height.
  const size_t row = rows.size() / height;
  std::string filtered;
  // Each row is prefixed with filter type 0 (no filtering), so the samples go in unchanged.
  for (int y = 0; y < height; ++y) filtered += '\0' + rows.substr(y * row, row);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  for (const auto& [type, data] : chunks) put_chunk(png, type, data);
  // Extra chunks go between IHDR and IDAT, where PLTE and tRNS belong.
  put_chunk(png, "IDAT", zlib_compress(filtered, 6));
  put_chunk(png, "IEND", "");
  return png;
}

// The disc as a palette PNG (transparent and opaque) and as a 16-bit RGBA
// one: the same picture in kinds the markets refuse.
std::string palette_disc() {
  const Picture p = disc(370, 320);
  std::string indices;
  // Index 1 for pixels with alpha above 127, else index 0.
  for (size_t i = 3; i < p.pixels.size(); i += 4) indices += static_cast<char>(p.pixels[i] > 127 ? 1 : 0);
  return raw_png(370, 320, 8, 3, indices,
                 {{"PLTE", std::string("\0\0\0\xf0\x96\xa0", 6)}, {"tRNS", std::string("\0\xff", 2)}});
}

std::string sixteen_bit_disc() {
  const Picture p = disc(370, 320);
  std::string samples;
  // Each 8-bit sample is written as both bytes, so 240 becomes 240 × 257 = 61,680, the same level
  // at 16 bits.
  for (unsigned char v : p.pixels) samples += {static_cast<char>(v), static_cast<char>(v)};
  return raw_png(370, 320, 16, 6, samples);
}

// The PNG with a text chunk of `bytes` letters before its end: a larger file
// of the same picture.
std::string padded(const std::string& png, size_t bytes) {
  std::string text = "Comment";
  text += '\0';
  // The file grows by `bytes` plus 20: 8 for "Comment" and its NUL, and 12 for the chunk's length,
  // type and CRC.
  text += std::string(bytes, 'x');
  // The last 12 bytes are the empty IEND chunk (4 length, 4 type, 4 CRC); the text chunk is
  // inserted just before it.
  std::string out = png.substr(0, png.size() - 12);
  put_chunk(out, "tEXt", text);
  return out + png.substr(png.size() - 12);
}

using Set = std::vector<ZipEntry>;

Set good_set(int count) {
  Set set;
  // One encoding is shared by every sticker number.
  const std::string sticker = encode_png(disc(370, 320));
  for (int i = 1; i <= count; ++i) set.push_back({sticker_file_name(i), sticker});
  set.push_back({"main.png", encode_png(disc(240, 240))});
  // The tab disc is inset only 4; icons need only a clear outer ring, not the 10-pixel margin.
  set.push_back({"tab.png", encode_png(disc(96, 74, 4))});
  return set;
}

ZipEntry& named(Set& set, const std::string& name) {
  for (ZipEntry& entry : set) {
    if (entry.name == name) return entry;
  }
  // Throwing makes a case that names a missing file fail loudly instead of silently changing
  // nothing.
  throw std::runtime_error("no " + name);
}

void drop(Set& set, const std::string& name) {
  std::erase_if(set, [&](const ZipEntry& entry) { return entry.name == name; });
}

std::string messages(const std::vector<StickerFinding>& findings) {
  std::string out;
  for (const StickerFinding& finding : findings) out += "  " + finding.message + "\n";
  return out;
}

TEST(StickerRules, GoodSetsOfEveryAllowedSizeHoldEveryRule) {
  // Sets of 8, 16, 24, 32 and 40 stickers.
  for (int count : STICKER_SET_SIZES) {
    const std::vector<StickerFinding> findings = check_sticker_zip(zip_archive(good_set(count)));
    EXPECT_TRUE(findings.empty()) << count << ":\n" << messages(findings);
  }
}

// Each case breaks one rule of a good set of eight and must be told by
// exactly the findings listed (parts of their messages, in order).
TEST(StickerRules, EachBrokenRuleIsFoundAndNamed) {
  struct Case {
    const char* what;
    std::function<void(Set&)> break_it;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"seven stickers",
       [](Set& s) { drop(s, "08.png"); },
       {"スタンプの数が 8・16・24・32・40 枚のどれでもありません（7 枚）"}},
      {"a gap in the numbers",
       [](Set& s) { named(s, "05.png").name = "09.png"; },
       {"05.png：ありません", "09.png：入れられないファイルです"}},
      {"no main picture", [](Set& s) { drop(s, "main.png"); }, {"main.png：ありません"}},
      {"no tab picture", [](Set& s) { drop(s, "tab.png"); }, {"tab.png：ありません"}},
      {"another file",
       [](Set& s) {
         // A name that is neither a sticker nor an icon.
         s.push_back({"readme.txt", "hello"});
       },
       {"readme.txt：入れられないファイルです"}},
      {"a folder",
       [](Set& s) {
         // A directory entry, its name ending in '/', is an extra like any other name.
         s.push_back({"stickers/", ""});
       },
       {"stickers/：入れられないファイルです"}},
      {"a name twice",
       [](Set& s) { s.push_back(named(s, "03.png")); },
       {"03.png：同じ名前のファイルが二つ以上入っています"}},
      {"odd width",
       [](Set& s) { named(s, "02.png").bytes = encode_png(disc(369, 320)); },
       {"02.png：幅が奇数です（369 × 320）"}},
      {"odd height",
       [](Set& s) { named(s, "02.png").bytes = encode_png(disc(368, 319)); },
       {"02.png：高さが奇数です（368 × 319）"}},
      {"too large",
       [](Set& s) { named(s, "04.png").bytes = encode_png(disc(372, 320)); },
       {"04.png：370 × 320 を超えています（372 × 320）"}},
      {"main of another size",
       [](Set& s) { named(s, "main.png").bytes = encode_png(disc(240, 238)); },
       {"main.png：240 × 240 ではありません（240 × 238）"}},
      {"tab of another size",
       [](Set& s) { named(s, "tab.png").bytes = encode_png(disc(96, 96, 4)); },
       {"tab.png：96 × 74 ではありません（96 × 96）"}},
      {"inside the margin",
       [](Set& s) { named(s, "03.png").bytes = encode_png(disc(370, 320, 5)); },
       {"03.png：フチから 10 ピクセル以内に絵があります（上・下）"}},
      {"an opaque background",
       [](Set& s) {
         Picture p = disc(370, 320);
         // Every alpha becomes 255, so the outer ring is not clear. Only that finding is expected:
         // the margin rule is skipped, and there are no half-transparent pixels to make a halo.
         for (size_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = 255;
         named(s, "06.png").bytes = encode_png(p);
       },
       {"06.png：背景が透明ではありません"}},
      {"a halo",
       [](Set& s) {
         Picture p = disc(370, 320, 20);
         // The ring disc reaches six pixels further out than the figure.
         const Picture ring = disc(370, 320, 14);
         for (size_t i = 3; i < p.pixels.size(); i += 4) {
           // Pixels in that band become alpha 128. All of them lie within STICKER_HALO_RING_REACH
           // (6) of the opaque disc, so the finding is a halo, not a haze.
           if (ring.pixels[i] > 0 && p.pixels[i] == 0) p.pixels[i] = 128;
         }
         named(s, "07.png").bytes = encode_png(p);
       },
       {"07.png：背景が半透明です（半透明の縁取りがあります"}},
      {"a haze in the background",
       [](Set& s) {
         Picture p = disc(370, 320, 40);
         for (int y = 10; y < 310; ++y) {
           // Alpha of at least 3 over x 10 to 359 and y 10 to 309 fills exactly the inside of the
           // 10-pixel margin, so there is no margin finding. Most of it lies more than six pixels
           // from the disc, giving the haze message.
           for (int x = 10; x < 360; ++x) p.at(x, y)[3] = std::max<unsigned char>(p.at(x, y)[3], 3);
         }
         named(s, "01.png").bytes = encode_png(p);
       },
       {"01.png：背景が完全には透明ではありません"}},
      {"nothing visible",
       [](Set& s) { named(s, "08.png").bytes = encode_png(blank_picture(370, 320, 4, 0)); },
       {"08.png：絵がありません"}},
      {"a grey PNG",
       [](Set& s) { named(s, "02.png").bytes = encode_png(convert_channels(disc(370, 320), 2)); },
       {"02.png：RGB の PNG ではありません（グレー）"}},
      {"a palette PNG",
       [](Set& s) { named(s, "02.png").bytes = palette_disc(); },
       {"02.png：RGB の PNG ではありません（パレット）"}},
      {"a 16-bit PNG",
       [](Set& s) { named(s, "05.png").bytes = sixteen_bit_disc(); },
       {"05.png：1 色 8 ビットの PNG ではありません（16 ビット）"}},
      {"no PNG", [](Set& s) { named(s, "05.png").bytes = "GIF89a"; }, {"05.png：PNG ではありません"}},
      {"a broken PNG",
       [](Set& s) {
         std::string& png = named(s, "05.png").bytes;
         // Half the bytes keep the header readable but cut off the image data, so decoding fails.
         png.resize(png.size() / 2);
       },
       {"05.png：PNG が壊れています"}},
      {"over 1 MB",
       [](Set& s) { named(s, "04.png").bytes = padded(named(s, "04.png").bytes, 1'200'000); },
       {"04.png：1 MB を超えています（1.21 MB）"}},
  };
  // Each case starts from a fresh set of eight.
  for (const Case& c : cases) {
    Set set = good_set(8);
    c.break_it(set);
    const std::vector<StickerFinding> findings = check_sticker_zip(zip_archive(set));
    ASSERT_EQ(findings.size(), c.found.size()) << c.what << ":\n" << messages(findings);
    for (size_t i = 0; i < findings.size(); ++i) {
      // find == 0 means the message begins with the expected part.
      EXPECT_EQ(findings[i].message.find(c.found[i]), 0u) << c.what << ": " << findings[i].message;
    }
  }
}

TEST(StickerRules, TheZipItselfIsChecked) {
  // Forty stickers of 520 KB each: every file keeps its own limit, the ZIP
  // does not keep its own.
  Set big = good_set(40);
  for (ZipEntry& entry : big) {
    // Each sticker grows by 520,020 bytes, staying under 1 MB, while forty of them alone exceed
    // 20,800,000 bytes.
    if (entry.name != "main.png" && entry.name != "tab.png") entry.bytes = padded(entry.bytes, 520'000);
  }
  const std::vector<StickerFinding> over = check_sticker_zip(zip_archive(big));
  // Only the ZIP's own finding appears: reading goes on past it, and every file passes.
  ASSERT_EQ(over.size(), 1u) << messages(over);
  // An empty file name stands for the ZIP itself.
  EXPECT_EQ(over[0].file, "");
  EXPECT_EQ(over[0].message.find("ZIP が 20 MB を超えています（"), 0u) << over[0].message;

  const std::vector<StickerFinding> garbage = check_sticker_zip("not a zip at all, just some words");
  ASSERT_EQ(garbage.size(), 1u);
  // The reason in brackets is read_zip's own message.
  EXPECT_EQ(garbage[0].message, "ZIP を読めません（ZIP ファイルではありません）");
}

// A soft edge of two pixels and a few stray hair tips are the figure's own,
// not a halo.
TEST(StickerRules, SoftEdgesAndStrayTipsAreNoHalo) {
  Picture p = disc(370, 320, 30);
  const Picture wider = disc(370, 320, 28);
  for (size_t i = 3; i < p.pixels.size(); i += 4) {
    if (wider.pixels[i] > 0 && p.pixels[i] == 0) p.pixels[i] = 100;  // two more pixels of soft edge
  }
  // Ten pixels at alpha 60 in rows 12 to 14 lie more than six pixels from a disc inset 30. Ten is
  // within the floor of 16, and row 12 is outside the 10-pixel margin.
  for (int i = 0; i < 10; ++i) p.at(185 + i, 12 + i % 3)[3] = 60;  // a faint strand far from the disc
  EXPECT_TRUE(check_sticker_png("01.png", encode_png(p), 0, 0).empty())
      << messages(check_sticker_png("01.png", encode_png(p), 0, 0));
}

TEST(StickerRules, SizesAreShownRoundedUp) {
  EXPECT_EQ(shown_size(120), "120 バイト");
  EXPECT_EQ(shown_size(850'000), "850 KB");
  // Just over 1 MB shows as 1.01 MB rather than 1 MB, so a file over the limit never looks within
  // it.
  EXPECT_EQ(shown_size(1'000'001), "1.01 MB");
  EXPECT_EQ(shown_size(1'200'000), "1.2 MB");
  EXPECT_EQ(shown_size(1'050'000), "1.05 MB");
  EXPECT_EQ(shown_size(21'000'000), "21 MB");
}

}  // namespace
}  // namespace mirune
