/*
 * Tests RequestReader by feeding it whole requests or slices of one, then checking the state it
 * ends in, the parsed method, target and body, and the status and JSON error body of each refusal.
 * Each case builds a fresh reader, since one reader holds the buffer and state of a single
 * request.
 */
#include "http/request_reader.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace mirune {
namespace {

using State = RequestReader::State;

// The state after feeding `bytes` in pieces of `piece` bytes.
State feed_in_pieces(RequestReader& reader, const std::string& bytes, std::size_t piece) {
  // Feeding stops at the first state other than kNeedMore, so bytes past a complete or refused
  // request are never fed. The last slice may be shorter than `piece`.
  State state = State::kNeedMore;
  for (std::size_t at = 0; at < bytes.size() && state == State::kNeedMore; at += piece) {
    state = reader.feed(std::string_view(bytes).substr(at, piece));
  }
  return state;
}

TEST(RequestReader, AssemblesTheSameRequestFromAnyCutOfItsBytes) {
  // Content-Length 11 covers "hello world"; "+extra" lies past the body and must stay out of it
  // wherever a slice cuts.
  const std::string raw = "POST /api/x?y=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello world+extra";
  // One-byte pieces split even the CRLFs; 64 cuts the 74-byte request once, and 4096 delivers it
  // whole.
  for (std::size_t piece : {1, 2, 7, 64, 4096}) {
    RequestReader reader;
    ASSERT_EQ(feed_in_pieces(reader, raw, piece), State::kComplete) << piece;
    EXPECT_EQ(reader.request().method, "POST");
    EXPECT_EQ(reader.request().target, "/api/x?y=1");
    EXPECT_EQ(reader.request().body, "hello world") << piece;
  }
}

TEST(RequestReader, RefusesWhatItCannotReadWhole) {
  // "GET / HTTP/1.0\r\nX: " is 19 bytes, so 19 + 65517 makes the head exactly MAX_HEAD (65536).
  const std::string head_at_limit = "GET / HTTP/1.0\r\nX: " + std::string(MAX_HEAD - 19, 'a');
  ASSERT_EQ(head_at_limit.size(), MAX_HEAD);
  // A head of exactly MAX_HEAD passes, one byte more gets 431, and so does an over-long head with
  // no blank line yet. A cut head waits rather than failing. Chunked bodies get 411 even beside a
  // Content-Length, and lengths too large or overflowing get 413.
  const struct {
    std::string raw;
    State state;
    int status;  // of the refusal
  } cases[] = {
      {head_at_limit + "\r\n\r\n", State::kComplete, 0},
      {head_at_limit + "a\r\n\r\n", State::kRefused, 431},
      {head_at_limit + std::string(10, 'a'), State::kRefused, 431},  // no end in sight
      {"GET / HTTP/1.0\r\nX: 1\r\n", State::kNeedMore, 0},
      {"garbage\r\n\r\n", State::kRefused, 400},
      {"GET / HTTP/1.0\r\nno colon\r\n\r\n", State::kRefused, 400},
      // A body in chunks is never taken for an empty one.
      {"POST /api/generate HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", State::kRefused, 411},
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}", State::kRefused, 411},
      {"POST / HTTP/1.0\r\nContent-Length: 1048577\r\n\r\n", State::kRefused, 413},
      {"POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\nabc", State::kNeedMore, 0},
      {"POST / HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n", State::kRefused, 413},
  };
  for (const auto& c : cases) {
    RequestReader reader;
    EXPECT_EQ(reader.feed(c.raw), c.state) << c.raw.substr(0, 80);
    // Only refusals carry a status, so the 0 in other rows is never checked.
    if (c.state == State::kRefused) {
      EXPECT_EQ(reader.refusal().status, c.status) << c.raw.substr(0, 80);
      EXPECT_TRUE(Json::parse(reader.refusal().body).contains("error"));
    }
  }
}

// A Content-Length that is no number is not refused here; the request completes with bad_length
// set and no body, and json_body throws on it later.
TEST(RequestReader, ALengthThatIsNoNumberIsHandedOnWithoutBody) {
  RequestReader reader;
  ASSERT_EQ(reader.feed("POST / HTTP/1.0\r\nContent-Length: 2x\r\n\r\nxy"), State::kComplete);
  EXPECT_TRUE(reader.request().bad_length);
  EXPECT_EQ(reader.request().body, "");
}

}  // namespace
}  // namespace mirune
