// Text carried inside a PNG file: iTXt chunks (UTF-8, uncompressed) put in
// or read back by keyword, touching nothing else of the file, so that the
// pixels and every other chunk stay byte for byte. Thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirune {

// The PNG bytes with one uncompressed iTXt chunk `keyword` holding `text`,
// just before IEND; chunks of that keyword already there are dropped first.
// Throws std::runtime_error when `png` is no well-formed PNG (signature,
// chunk lengths, an IEND) or the keyword is not 1 to 79 Latin-1 characters.
std::string with_png_text(std::string_view png, std::string_view keyword, std::string_view text);

// The longest text png_text gives. A compressed chunk of a megabyte can
// inflate to a gigabyte; it is inflated no further than this.
inline constexpr size_t MAX_PNG_TEXT_BYTES = size_t{1} << 20;

// The text of the first iTXt chunk `keyword` (uncompressed or
// zlib-compressed), or nothing: no such chunk, a chunk whose CRC is wrong or
// whose compressed text is broken, or bytes that are no PNG. Reads only the
// chunk list, so a PNG without its image data (IDAT) is read as well as a
// whole one. Throws std::runtime_error when that chunk's text is longer
// than MAX_PNG_TEXT_BYTES: none of it is given.
std::optional<std::string> png_text(std::string_view png, std::string_view keyword);

}  // namespace mirune
