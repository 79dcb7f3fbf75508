/*
 * Inflates a zlib stream in bounded steps through a private Inflater that wraps one z_stream, so a
 * caller can stop after a chosen number of output bytes. zlib_inflate_start fills the caller's
 * buffer exactly and throws if the stream ends short or is broken. zlib_inflated_size inflates
 * into a reused scratch buffer only to count the bytes, and stops once the count passes the limit.
 * Both functions hand zlib at most kStep bytes of input and output at a time, because its counters
 * are 32-bit.
 */
#include "imaging/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace mirune {
namespace {

// zlib counts in 32 bits: larger runs are fed and taken in steps.
constexpr size_t kStep = size_t{1} << 30;

class Inflater {
 public:
  explicit Inflater(std::string_view packed) : in_left_(packed.size()) {
    if (inflateInit(&stream_) != Z_OK) throw std::runtime_error("zlib を使えません");
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates into out[0, room) (room at most kStep); the zlib result.
  int step(unsigned char* out, size_t room) {
    // New input is handed over only once zlib has taken the whole last chunk, and in_left_ holds
    // what lies beyond it; 3 GiB of input goes in as three 1 GiB chunks.
    if (stream_.avail_in == 0 && in_left_ > 0) {
      stream_.avail_in = static_cast<uInt>(std::min(in_left_, kStep));
      in_left_ -= stream_.avail_in;
    }
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(room);
    return inflate(&stream_, Z_NO_FLUSH);
  }
  size_t left_over() const { return stream_.avail_out; }  // of the last step's room
  std::string reason() const { return stream_.msg != nullptr ? stream_.msg : "zlib"; }

 private:
  z_stream stream_{};
  size_t in_left_;
};

}  // namespace

void zlib_inflate_start(std::string_view packed, unsigned char* out, size_t size) {
  Inflater inflater(packed);
  size_t done = 0;
  int result = Z_OK;
  while (done < size && result == Z_OK) {
    const size_t room = std::min(size - done, kStep);
    result = inflater.step(out + done, room);
    // The bytes written are the room offered minus the room zlib left unused.
    done += room - inflater.left_over();
  }
  if (done == size) return;
  // A Z_BUF_ERROR here means zlib could make no progress because the input ran out, so it is
  // reported like a stream that ended early.
  if (result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR) {
    throw std::runtime_error("PNG の画素データが足りません");
  }
  throw std::runtime_error("PNG の画素データが壊れています（" + inflater.reason() + "）");
}

size_t zlib_inflated_size(std::string_view packed, size_t limit) {
  Inflater inflater(packed);
  unsigned char scratch[1 << 16];
  size_t made = 0;
  int result = Z_OK;
  while (made <= limit && result == Z_OK) {
    // Near the limit one byte more than is left is offered, so overrunning can be seen. With limit
    // 10 and nothing made yet, room is 11; a stream of 11 or more bytes makes made 11, which ends
    // the loop.
    const size_t room = limit - made < sizeof scratch ? limit - made + 1 : sizeof scratch;
    result = inflater.step(scratch, room);
    made += room - inflater.left_over();
  }
  // Any count over the limit comes back as exactly limit + 1.
  if (made > limit || result == Z_STREAM_END) return std::min(made, limit + 1);
  if (result == Z_BUF_ERROR) throw std::runtime_error("圧縮されたデータが途中で切れています");
  throw std::runtime_error("圧縮されたデータが壊れています（" + inflater.reason() + "）");
}

}  // namespace mirune
