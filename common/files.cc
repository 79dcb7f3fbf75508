/*
 * Converts between paths and UTF-8 text by reinterpreting the bytes as char8_t and back, and reads
 * whole files. try_read_file reports failure as an empty optional; read_file turns that into an
 * exception naming the path.
 */
#include "common/files.h"

#include <fstream>
#include <stdexcept>

namespace mirune {

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_utf8(const std::filesystem::path& p) {
  const std::u8string text = p.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::optional<std::string> try_read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // In large blocks: a character at a time costs more than decoding a picture.
  std::string bytes;
  std::error_code size_unknown;
  // If the size cannot be found, only the reservation is skipped; reading still runs to the end of
  // the file.
  const auto expected = std::filesystem::file_size(path, size_unknown);
  if (!size_unknown) bytes.reserve(static_cast<size_t>(expected));
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0) bytes.append(block, static_cast<size_t>(in.gcount()));
  // bad() separates a real read error from the ordinary end-of-file failure that ends the loop.
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::optional<std::string> bytes = try_read_file(path);
  if (!bytes) throw std::runtime_error("ファイルを読めません: " + path_utf8(path));
  return std::move(*bytes);
}

}  // namespace mirune
