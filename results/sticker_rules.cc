/*
 * Checks the bytes a sticker set would be submitted as. check_sticker_zip reads the archive under
 * fixed limits and sorts its entries into numbered stickers, the two icons, duplicates and extras.
 * It then reports the count, gaps, missing icons and extras, and passes each sticker within the
 * count and each icon to check_sticker_png. check_sticker_png reads the IHDR straight from the
 * bytes for the kind, byte-size and dimension rules. Only when the pixel count is modest does it
 * decode to RGBA and apply pixel_problems. Every file finding goes through add, and the order of
 * findings follows the order of these checks.
 */
#include "results/sticker_rules.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "common/text.h"
#include "imaging/decode.h"
#include "results/zip_file.h"

namespace mirune {
namespace {

// Pictures larger than this are not decoded for their pixel rules: their
// size is a finding already, and a check must not cost gigabytes.
constexpr long long MAX_CHECKED_PIXELS = 16'000'000;

// What reading a submitted ZIP may cost: a set is 42 files of 1 MB each.
constexpr ZipLimits ZIP_LIMITS{200, 32u << 20, 128u << 20};

std::string to_text(long long value) { return std::to_string(value); }

// Used for both measured and required sizes, so a finding reads, for example, "370 × 320
// を超えています（372 × 320）".
std::string size_text(long long width, long long height) { return to_text(width) + " × " + to_text(height); }

// A name from a ZIP as a message can show it: valid UTF-8, no control
// characters.
std::string shown_name(std::string_view name) {
  std::string shown;
  // Invalid UTF-8 is decoded lossily, and each control character (below U+0020, or U+007F) becomes
  // '?', so "a\tb" shows as "a?b". Only messages use this form; the name checks compare the raw
  // names.
  for (char32_t cp : to_u32(decode_utf8_lossy(name))) append_utf8(shown, cp < 0x20 || cp == 0x7F ? U'?' : cp);
  return shown;
}

// Read straight from the bytes, before any decoding, so the kind and size rules apply even to a
// PNG whose data cannot be decoded.
struct PngHeader {
  long long width = 0, height = 0;
  int depth = 0, colour_type = 0;
};

uint32_t be32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  // Big-endian, like every PNG integer; the caller must make sure four bytes exist from `at`.
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The IHDR of a PNG, or nothing when the bytes begin with no PNG.
std::optional<PngHeader> png_header(std::string_view bytes) {
  static constexpr std::string_view SIGNATURE("\x89PNG\r\n\x1a\n", 8);
  // 33 bytes is the least a signature plus a whole IHDR chunk takes: 8 for the signature, 4 for
  // the length, 4 for the type, 13 of data and 4 of CRC. IHDR must be the first chunk and have
  // length 13; the CRC is not read.
  if (bytes.size() < 33 || bytes.substr(0, 8) != SIGNATURE || be32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") {
    return std::nullopt;
  }
  PngHeader header;
  // The IHDR data starts at offset 16: width at 16, height at 20, bit depth at 24, colour type at
  // 25.
  header.width = be32(bytes, 16);
  header.height = be32(bytes, 20);
  header.depth = static_cast<unsigned char>(bytes[24]);
  header.colour_type = static_cast<unsigned char>(bytes[25]);
  return header;
}

// Why a PNG's kind is not 8-bit RGB or RGBA, or "" when it is.
std::string kind_problem(const PngHeader& header) {
  // PNG colour types 2 (RGB) and 6 (RGBA) pass; 0 and 4 are grey, 3 is a palette, and anything
  // else is unknown.
  const bool colour = header.colour_type == 2 || header.colour_type == 6;
  const char* kind = header.colour_type == 0 || header.colour_type == 4 ? "グレー"
                     : header.colour_type == 3                          ? "パレット"
                     : colour                                           ? nullptr
                                                                        : "不明な種類";
  // The kind is reported in place of the depth, so a 16-bit grey PNG gets only the grey finding.
  if (kind) return std::string("RGB の PNG ではありません（") + kind + "）";
  if (header.depth != 8) return "1 色 8 ビットの PNG ではありません（" + to_text(header.depth) + " ビット）";
  return "";
}

// For every pixel, the chessboard distance to the nearest opaque pixel,
// capped at 255 (two passes of a chamfer transform).
std::vector<unsigned char> distance_to_opaque(const Picture& rgba) {
  const int w = rgba.width, h = rgba.height;
  // Starts at 0 on opaque pixels (alpha 255) and at 255 elsewhere; half-transparent pixels count
  // as not opaque.
  std::vector<unsigned char> distance(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) distance[static_cast<size_t>(y) * w + x] = rgba.at(x, y)[3] == 255 ? 0 : 255;
  }
  // Lowers this pixel's distance to its neighbour's distance plus one when that is smaller. A step
  // of one in any of eight directions gives the chessboard metric. A neighbour at 255 offers 256,
  // never smaller, and that is what caps the result.
  auto relax = [&](int x, int y, int nx, int ny) {
    if (nx < 0 || ny < 0 || nx >= w || ny >= h) return;
    unsigned char& here = distance[static_cast<size_t>(y) * w + x];
    const int through = distance[static_cast<size_t>(ny) * w + nx] + 1;
    if (through < here) here = static_cast<unsigned char>(through);
  };
  // The forward pass looks only at neighbours already visited (left and the row above), and the
  // backward pass at the mirror set, so two passes settle every distance. Example: a pixel two
  // rows above and one column left of the nearest opaque pixel ends at 2.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      relax(x, y, x - 1, y);
      relax(x, y, x - 1, y - 1);
      relax(x, y, x, y - 1);
      relax(x, y, x + 1, y - 1);
    }
  }
  for (int y = h - 1; y >= 0; --y) {
    for (int x = w - 1; x >= 0; --x) {
      relax(x, y, x + 1, y);
      relax(x, y, x + 1, y + 1);
      relax(x, y, x, y + 1);
      relax(x, y, x - 1, y + 1);
    }
  }
  // With no opaque pixel, every entry stays 255.
  return distance;
}

// The sides (上・下・左・右) on which something visible lies within `margin`
// pixels of the edge.
std::string sides_within(const Picture& rgba, int margin) {
  bool top = false, bottom = false, left = false, right = false;
  for (int y = 0; y < rgba.height; ++y) {
    for (int x = 0; x < rgba.width; ++x) {
      // Any alpha above 0 counts as visible, half-transparent included.
      if (rgba.at(x, y)[3] == 0) continue;
      top |= y < margin;
      // With height 320 and margin 10, the bottom band is y 310 to 319, as wide as the top band y
      // 0 to 9.
      bottom |= y >= rgba.height - margin;
      left |= x < margin;
      right |= x >= rgba.width - margin;
    }
  }
  std::vector<std::string> sides;
  if (top) sides.push_back("上");
  if (bottom) sides.push_back("下");
  if (left) sides.push_back("左");
  if (right) sides.push_back("右");
  // The fixed order 上・下・左・右 keeps messages stable.
  return join_pieces(sides, "・");
}

// True only when every pixel of the outermost rows and columns has alpha exactly 0; the picture
// needs at least one row and one column.
bool outer_ring_clear(const Picture& rgba) {
  for (int x = 0; x < rgba.width; ++x) {
    if (rgba.at(x, 0)[3] != 0 || rgba.at(x, rgba.height - 1)[3] != 0) return false;
  }
  for (int y = 0; y < rgba.height; ++y) {
    if (rgba.at(0, y)[3] != 0 || rgba.at(rgba.width - 1, y)[3] != 0) return false;
  }
  return true;
}

// The pixel rules of a decoded picture, as messages without the file's name.
std::vector<std::string> pixel_problems(const Picture& rgba, bool sticker) {
  size_t visible = 0;
  // Alpha is every fourth byte, starting at index 3.
  for (size_t i = 3; i < rgba.pixels.size(); i += 4) visible += rgba.pixels[i] != 0;
  // A picture with nothing visible gets this one finding and no other.
  if (visible == 0) return {"絵がありません（全部が透明です）"};

  std::vector<std::string> problems;
  // A visible outer ring is the only edge finding. The margin rule runs only when the ring is
  // clear and only for stickers, so main and tab need no margin.
  if (!outer_ring_clear(rgba)) {
    problems.push_back("背景が透明ではありません（フチまで色があります）");
  } else if (sticker) {
    const std::string sides = sides_within(rgba, STICKER_RULE_MARGIN);
    if (!sides.empty()) {
      problems.push_back("フチから " + to_text(STICKER_RULE_MARGIN) + " ピクセル以内に絵があります（" + sides + "）");
    }
  }

  const std::vector<unsigned char> distance = distance_to_opaque(rgba);
  size_t far = 0, beyond_ring = 0;
  for (size_t i = 0; i < distance.size(); ++i) {
    const unsigned char alpha = rgba.pixels[i * 4 + 3];
    // Fully transparent and fully opaque pixels are skipped, and so are soft-edge pixels within
    // STICKER_SOFT_EDGE_REACH (2) of an opaque pixel. What remains are half-transparent pixels
    // farther out.
    if (alpha == 0 || alpha == 255 || distance[i] <= STICKER_SOFT_EDGE_REACH) continue;
    ++far;
    // Distance is capped at 255, so in a picture with no opaque pixel every half-transparent pixel
    // lands here.
    beyond_ring += distance[i] > STICKER_HALO_RING_REACH;
  }
  // Example: 40,000 visible pixels allow 400 far pixels; below 1,600 visible pixels, the floor of
  // 16 applies.
  const size_t tolerance = std::max(STICKER_HALO_TOLERANCE_FLOOR, visible / 100);
  if (far > tolerance) {
    // If more than half of the far pixels lie beyond STICKER_HALO_RING_REACH, the finding is a
    // haze, else a halo. With 300 far pixels, 200 beyond the ring make a haze, but 150 make a
    // halo, since 150 × 2 is not more than 300.
    problems.push_back(beyond_ring * 2 > far ? "背景が完全には透明ではありません（うっすら色が残っています：" +
                                                   to_text(static_cast<long long>(far)) + " ピクセル）"
                                             : "背景が半透明です（半透明の縁取りがあります：" +
                                                   to_text(static_cast<long long>(far)) + " ピクセル）");
  }
  return problems;
}

// The findings of the named file: its name, "：", the reason.
void add(std::vector<StickerFinding>& findings, const std::string& file, const std::string& reason) {
  // The full-width colon gives the 「05.png：…」 form the header describes.
  findings.push_back({file, file + "：" + reason});
}

bool allowed_count(int count) {
  return std::find(std::begin(STICKER_SET_SIZES), std::end(STICKER_SET_SIZES), count) != std::end(STICKER_SET_SIZES);
}

}  // namespace

int sticker_file_number(const std::string& name) {
  // Exactly two characters followed by ".png"; "7.png" and "007.png" both give 0.
  if (name.size() != 6 || name.substr(2) != ".png") return 0;
  if (name[0] < '0' || name[0] > '9' || name[1] < '0' || name[1] > '9') return 0;
  // "00.png" gives 0, the same as no match, so it is treated as a foreign file.
  return (name[0] - '0') * 10 + (name[1] - '0');
}

// Numbers below 10 get a leading zero: 5 → "05.png", 40 → "40.png".
std::string sticker_file_name(int number) { return (number < 10 ? "0" : "") + to_text(number) + ".png"; }

std::string shown_size(size_t bytes) {
  // Rounded up, so that a size is never shown as smaller than it is.
  if (bytes < 1000) return to_text(static_cast<long long>(bytes)) + " バイト";
  // The branch is chosen before rounding up, so 999,999 bytes shows as "1000 KB".
  if (bytes < 1'000'000) return to_text(static_cast<long long>((bytes + 999) / 1000)) + " KB";
  // Hundredths of a MB, rounded up. 1,000,001 → 101 → "1.01"; 1,200,000 → 120, trailing zero
  // dropped → "1.2"; 1,050,000 → 105 → "1.05"; 21,000,000 → 2100 → "21".
  const long long hundredths = static_cast<long long>((bytes + 9'999) / 10'000);
  std::string text = to_text(hundredths / 100);
  const long long fraction = hundredths % 100;
  if (fraction != 0)
    text += "." + std::string(fraction < 10 ? "0" : "") + to_text(fraction % 10 == 0 ? fraction / 10 : fraction);
  return text + " MB";
}

std::vector<StickerFinding> check_sticker_png(const std::string& name, const std::string& png_bytes, int width,
                                              int height) {
  std::vector<StickerFinding> findings;
  // Both sizes 0 select the sticker rules; any other pair is an exact size required.
  const bool sticker = width == 0 && height == 0;
  const std::optional<PngHeader> header = png_header(png_bytes);
  // Without a readable IHDR no other rule can be checked, so this is the only finding.
  if (!header) {
    add(findings, name, "PNG ではありません");
    return findings;
  }
  // Kind, byte-size and dimension findings do not stop the check, so all of them can be reported
  // together.
  if (const std::string problem = kind_problem(*header); !problem.empty()) add(findings, name, problem);
  if (png_bytes.size() > STICKER_MAX_PNG_BYTES) {
    add(findings, name, "1 MB を超えています（" + shown_size(png_bytes.size()) + "）");
  }
  const std::string size = size_text(header->width, header->height);
  if (sticker) {
    if (header->width > STICKER_RULE_MAX_WIDTH || header->height > STICKER_RULE_MAX_HEIGHT) {
      add(findings, name,
          size_text(STICKER_RULE_MAX_WIDTH, STICKER_RULE_MAX_HEIGHT) + " を超えています（" + size + "）");
    }
    // Odd width and odd height are separate findings, and either can join the over-size one.
    if (header->width % 2 != 0) add(findings, name, "幅が奇数です（" + size + "）");
    if (header->height % 2 != 0) add(findings, name, "高さが奇数です（" + size + "）");
  } else if (header->width != width || header->height != height) {
    add(findings, name, size_text(width, height) + " ではありません（" + size + "）");
  }
  // Above 16,000,000 pixels, decoding would take at least 64 MB as RGBA plus the distance map, so
  // the pixel rules are skipped. A size finding has already been added in that case.
  if (header->width * header->height > MAX_CHECKED_PIXELS) return findings;

  Picture rgba;
  try {
    // Four channels are requested so the pixel rules can read alpha at every fourth byte whatever
    // the PNG's kind. A grey PNG therefore gets its kind finding and is still checked.
    rgba = decode_picture(png_bytes, 4);
  } catch (const std::runtime_error& e) {
    // A header that parses but data that will not decode, such as a cut-off file, ends here.
    add(findings, name, std::string("PNG が壊れています（") + e.what() + "）");
    return findings;
  }
  for (const std::string& problem : pixel_problems(rgba, sticker)) add(findings, name, problem);
  return findings;
}

std::vector<StickerFinding> check_sticker_zip(const std::string& zip_bytes) {
  std::vector<StickerFinding> findings;
  // An over-size ZIP is a finding but does not stop the reading, so its contents are still
  // checked.
  if (zip_bytes.size() > STICKER_MAX_ZIP_BYTES) {
    findings.push_back({"", "ZIP が 20 MB を超えています（" + shown_size(zip_bytes.size()) + "）"});
  }
  std::vector<ZipEntry> entries;
  try {
    entries = read_zip(zip_bytes, ZIP_LIMITS);
  } catch (const std::runtime_error& e) {
    // An unreadable ZIP leaves nothing else to check.
    findings.push_back({"", std::string("ZIP を読めません（") + e.what() + "）"});
    return findings;
  }

  // Ordered maps make the later loops run in number order, which keeps the findings in a stable
  // order.
  std::map<int, const ZipEntry*> stickers;  // by number
  std::map<std::string, const ZipEntry*> icons;
  std::set<std::string> seen;
  std::vector<std::string> extra;
  for (const ZipEntry& entry : entries) {
    const std::string name = shown_name(entry.name);
    // Each repeated copy of a name gets its own finding, and only the first copy is sorted into
    // stickers, icons or extras.
    if (!seen.insert(entry.name).second) {
      add(findings, name, "同じ名前のファイルが二つ以上入っています");
    } else if (const int number = sticker_file_number(entry.name); number != 0) {
      stickers[number] = &entry;
    } else if (entry.name == "main.png" || entry.name == "tab.png") {
      icons[entry.name] = &entry;
    } else {
      extra.push_back(name);
    }
  }

  // The count is of distinct numbers, and gaps are measured against it. Example: 01–04 and 06–09
  // give 8, so 05.png is missing and 09.png, above 8, becomes an extra.
  const int count = static_cast<int>(stickers.size());
  if (!allowed_count(count)) {
    findings.push_back({"", "スタンプの数が 8・16・24・32・40 枚のどれでもありません（" + to_text(count) + " 枚）"});
  }
  for (int number = 1; number <= count; ++number) {
    if (!stickers.count(number)) add(findings, sticker_file_name(number), "ありません");
  }
  for (const auto& [number, entry] : stickers) {
    // A sticker numbered above the count is foreign and is not checked as a PNG below.
    if (number > count) extra.push_back(entry->name);
  }
  for (const char* icon : {"main.png", "tab.png"}) {
    if (!icons.count(icon)) add(findings, icon, "ありません");
  }
  // Extras appear in entry order, followed by the stickers above the count in number order.
  for (const std::string& name : extra) {
    add(findings, name, "入れられないファイルです（入れられるのは 01.png〜40.png、main.png、tab.png だけです）");
  }

  // Per-file findings follow the set-level ones: stickers in number order, then main.png, then
  // tab.png.
  for (const auto& [number, entry] : stickers) {
    if (number > count) continue;
    for (StickerFinding& finding : check_sticker_png(entry->name, entry->bytes, 0, 0)) findings.push_back(finding);
  }
  if (icons.count("main.png")) {
    for (StickerFinding& f :
         check_sticker_png("main.png", icons["main.png"]->bytes, STICKER_MAIN_WIDTH, STICKER_MAIN_HEIGHT)) {
      findings.push_back(f);
    }
  }
  if (icons.count("tab.png")) {
    for (StickerFinding& f :
         check_sticker_png("tab.png", icons["tab.png"]->bytes, STICKER_TAB_WIDTH, STICKER_TAB_HEIGHT)) {
      findings.push_back(f);
    }
  }
  return findings;
}

}  // namespace mirune
