// The zlib streams inside PNG files, made and read whole: one interface over
// libdeflate (deflate_libdeflate.cc: several times faster at the fast level)
// and zlib (deflate_zlib.cc: for builds without libdeflate, such as the
// Windows one). Either half makes streams that any reader takes. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirune {

// The zlib stream of `data` at `level` (0 to 9).
std::string zlib_compress(std::string_view data, int level);

// Inflates the first `size` bytes of the zlib `stream` into `out`; bytes past
// them are not looked at. Throws std::runtime_error when the stream is broken
// or holds fewer bytes.
void zlib_inflate(std::string_view stream, unsigned char* out, size_t size);

}  // namespace mirune
