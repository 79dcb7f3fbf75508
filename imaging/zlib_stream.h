// zlib's streaming inflation, for where a zlib stream must be stopped
// partway: libdeflate (deflate_libdeflate.cc) inflates a stream whole or
// not at all, and a megabyte of stream can hold a gigabyte. Built into
// every build (zlib is linked either way). Thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace mirune {

// deflate.h's zlib_inflate: the first `size` bytes of `stream` into `out`,
// nothing past them inflated. Throws std::runtime_error when the stream is
// broken or holds fewer bytes.
void zlib_inflate_start(std::string_view stream, unsigned char* out, size_t size);

// How many bytes the whole `stream` makes, counted no further than
// `limit` + 1 and kept nowhere. Throws std::runtime_error when it is broken
// before that.
size_t zlib_inflated_size(std::string_view stream, size_t limit);

}  // namespace mirune
