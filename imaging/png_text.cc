#include "imaging/png_text.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "imaging/deflate.h"

namespace mirune {
namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);

uint32_t be32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void put_be32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

uint32_t crc_of(std::string_view bytes) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

struct Chunk {
  std::string_view type;
  std::string_view data;
  std::string_view whole;  // length, type, data and CRC
  bool crc_ok;
};

// Walks the chunk list; stops at IEND or at the first chunk that does not
// fit in the bytes. Returns false when the walk never reached IEND.
template <typename Visit>
bool walk_chunks(std::string_view png, Visit visit) {
  if (png.substr(0, kSignature.size()) != kSignature) return false;
  size_t at = kSignature.size();
  while (png.size() - at >= 12) {
    const uint32_t length = be32(png, at);
    if (length > png.size() - at - 12) return false;
    Chunk chunk;
    chunk.type = png.substr(at + 4, 4);
    chunk.data = png.substr(at + 8, length);
    chunk.whole = png.substr(at, 12 + length);
    chunk.crc_ok = crc_of(png.substr(at + 4, 4 + length)) == be32(png, at + 8 + length);
    if (chunk.type == "IEND") {
      visit(chunk);
      return true;
    }
    visit(chunk);
    at += 12 + length;
  }
  return false;
}

// The keyword of an iTXt chunk's data (up to its NUL), or "" when it has none.
std::string_view itxt_keyword(std::string_view data) {
  const size_t nul = data.find('\0');
  return nul == std::string_view::npos ? std::string_view() : data.substr(0, nul);
}

// The text of an iTXt chunk's data: keyword NUL, compression flag and
// method, language tag NUL, translated keyword NUL, then the text.
std::optional<std::string> itxt_text(std::string_view data) {
  size_t at = data.find('\0');
  if (at == std::string_view::npos || data.size() < at + 3) return std::nullopt;
  const bool compressed = data[at + 1] != 0;
  at += 3;
  for (int field = 0; field < 2; ++field) {
    const size_t nul = data.find('\0', at);
    if (nul == std::string_view::npos) return std::nullopt;
    at = nul + 1;
  }
  const std::string_view text = data.substr(at);
  std::optional<std::string> whole;
  if (!compressed) {
    if (text.size() <= MAX_PNG_TEXT_BYTES) whole = std::string(text);
  } else {
    try {
      whole = zlib_inflate_at_most(text, MAX_PNG_TEXT_BYTES);
    } catch (const std::runtime_error&) {
      return std::nullopt;  // broken: as if there were no text
    }
  }
  if (!whole) throw std::runtime_error("PNG のテキストが " + std::to_string(MAX_PNG_TEXT_BYTES >> 20) + " MB を超えています");
  return whole;
}

}  // namespace

std::string with_png_text(std::string_view png, std::string_view keyword, std::string_view text) {
  if (keyword.empty() || keyword.size() > 79 || keyword.find('\0') != std::string_view::npos)
    throw std::runtime_error("PNG のテキストのキーワードは 1〜79 文字です");
  std::string out(kSignature);
  std::string_view iend;
  const bool whole = walk_chunks(png, [&](const Chunk& chunk) {
    if (chunk.type == "IEND") {
      iend = chunk.whole;
    } else if (!(chunk.type == "iTXt" && itxt_keyword(chunk.data) == keyword)) {
      out.append(chunk.whole);
    }
  });
  if (!whole) throw std::runtime_error("PNG の形が正しくありません");

  std::string data(keyword);
  data += '\0';
  data += '\0';  // not compressed
  data += '\0';  // compression method
  data += '\0';  // no language tag
  data += '\0';  // no translated keyword
  data.append(text);
  put_be32(out, static_cast<uint32_t>(data.size()));
  const size_t typed_at = out.size();
  out += "iTXt";
  out += data;
  put_be32(out, crc_of(std::string_view(out).substr(typed_at)));
  out.append(iend);
  return out;
}

std::optional<std::string> png_text(std::string_view png, std::string_view keyword) {
  std::optional<std::string> found;
  walk_chunks(png, [&](const Chunk& chunk) {
    if (found || chunk.type != "iTXt" || !chunk.crc_ok || itxt_keyword(chunk.data) != keyword) return;
    found = itxt_text(chunk.data);
  });
  return found;
}

}  // namespace mirune
