// The zlib streams inside PNG files, made and read whole: one interface over
// libdeflate (deflate_libdeflate.cc: several times faster at the fast level)
// and zlib (deflate_zlib.cc: for builds without libdeflate, such as the
// Windows one). Either half makes streams that any reader takes. Thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirune {

// The zlib stream of `data` at `level` (0 to 9).
std::string zlib_compress(std::string_view data, int level);

// Inflates the first `size` bytes of the zlib `stream` into `out`; bytes past
// them are not looked at. Throws std::runtime_error when the stream is broken
// or holds fewer bytes.
void zlib_inflate(std::string_view stream, unsigned char* out, size_t size);

// The bytes of the whole zlib `stream` when they are at most `limit`;
// nothing when it holds more, found out without inflating further than the
// limit (a stream of a megabyte can hold a gigabyte). Throws
// std::runtime_error when the stream is broken or ends early.
std::optional<std::string> zlib_inflate_at_most(std::string_view stream, size_t limit);

}  // namespace mirune
