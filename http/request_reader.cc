/*
 * Collects the bytes of one request through repeated feed calls. It first looks for the blank line
 * ending the head, then parses the request line and headers, refuses chunked bodies and oversized
 * lengths, and waits until Content-Length body bytes are present. The state goes from kNeedMore to
 * kComplete or kRefused and then stays there. scanned_ remembers how far the head has been
 * searched. body_start_ stays npos until the head is found, and refusal_ holds the error reply
 * after a refusal.
 */
#include "http/request_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "common/text.h"

namespace mirune {
namespace {

// "Content-Length" as a whole number: optional blanks and '+', then digits.
bool parse_length(const std::string& text, std::size_t* out) {
  const std::string t = trim(text);
  // Only '+' is taken as a sign, so "-1" fails and sets bad_length.
  std::size_t i = (!t.empty() && t[0] == '+') ? 1 : 0;
  if (i >= t.size()) return false;
  std::size_t value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    // Saturating at SIZE_MAX / 2 keeps the value far above MAX_BODY, so an overlong length is
    // refused 413 instead of wrapping to a small number.
    if (value > (SIZE_MAX - 9) / 10) value = SIZE_MAX / 2;  // saturate: far above MAX_BODY anyway
    else value = value * 10 + static_cast<std::size_t>(t[i] - '0');
  }
  *out = value;
  return true;
}

std::string strip_blanks(std::string_view v) {
  std::size_t b = 0, e = v.size();
  while (b < e && (v[b] == ' ' || v[b] == '\t')) ++b;
  while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t' || v[e - 1] == '\r')) --e;
  return std::string(v.substr(b, e - b));
}

// Parses the head (request line and headers, without the blank line).
bool parse_head(std::string_view head, HttpRequest* req) {
  std::vector<std::string> lines;
  // The <= bound keeps the last line, which has no newline because the head excludes the blank
  // line.
  for (std::size_t start = 0; start <= head.size();) {
    std::size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    std::string line(head.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.empty()) return false;
  std::vector<std::string> words;
  // Words split on single spaces with empty ones skipped, so doubled spaces still give three
  // words; tabs do not separate words.
  for (std::size_t start = 0; start < lines[0].size();) {
    std::size_t end = lines[0].find(' ', start);
    if (end == std::string::npos) end = lines[0].size();
    if (end > start) words.push_back(lines[0].substr(start, end - start));
    start = end + 1;
  }
  // Exactly three words, the last starting with "HTTP/"; a one-word line such as "garbage" fails.
  if (words.size() != 3 || words[2].rfind("HTTP/", 0) != 0) return false;
  req->method = words[0];
  req->target = words[1];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    // A line starting with a blank continues the previous header, joined with one space; before
    // any header, it falls to the colon check.
    if ((line[0] == ' ' || line[0] == '\t') && !req->headers.empty()) {
      req->headers.back().second += " " + strip_blanks(line);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    req->headers.emplace_back(std::move(name), strip_blanks(std::string_view(line).substr(colon + 1)));
  }
  return true;
}

bool has_header(const HttpRequest& req, const std::string& name) {
  return std::any_of(req.headers.begin(), req.headers.end(), [&](const auto& h) { return h.first == name; });
}

}  // namespace

RequestReader::State RequestReader::feed(std::string_view bytes) {
  // After kComplete or kRefused, further bytes are ignored and the state stays as it is.
  if (state_ != State::kNeedMore) return state_;
  buffer_.append(bytes);
  if (body_start_ != std::string::npos) return take_body();
  // The head ends at an empty line: "\r\n\r\n", or bare line feeds.
  for (std::size_t i = scanned_; i < buffer_.size(); ++i) {
    if (buffer_[i] != '\n') continue;
    const bool crlf_end = i >= 3 && buffer_.compare(i - 3, 4, "\r\n\r\n") == 0;
    const bool lf_end = i >= 1 && buffer_[i - 1] == '\n';
    // For "GET / HTTP/1.0\r\n\r\n" the '\n' at 17 matches from 14, so the head is bytes 0..14 and
    // the body starts at 18.
    if (crlf_end || lf_end) return on_head(crlf_end ? i - 3 : i - 1, i + 1);
  }
  scanned_ = buffer_.size();
  // Whatever ends the head now, it would be longer than allowed.
  if (buffer_.size() > MAX_HEAD + 4) return refuse(431, "要求のヘッダーが長すぎます（64 KiB まで）");
  return state_;
}

RequestReader::State RequestReader::refuse(int code, const std::string& message) {
  refusal_ = error_reply(message, code);
  // The buffer is released so a refused connection holds no request bytes while its reply waits to
  // be written.
  buffer_.clear();
  buffer_.shrink_to_fit();
  return state_ = State::kRefused;
}

RequestReader::State RequestReader::on_head(std::size_t head_end, std::size_t body_start) {
  // A terminator found in the same feed does not excuse a head over MAX_HEAD.
  if (head_end > MAX_HEAD) return refuse(431, "要求のヘッダーが長すぎます（64 KiB まで）");
  if (!parse_head(std::string_view(buffer_).substr(0, head_end), &request_))
    return refuse(400, "要求の形が正しくありません");
  // A body in chunks has no length up front; reading it as empty would act
  // on a request that was never read.
  if (has_header(request_, "transfer-encoding"))
    return refuse(411, "本文は長さ（Content-Length）を付けて送ってください");
  body_start_ = body_start;
  body_length_ = 0;
  // A bad length leaves body_length_ at 0, so take_body completes at once with an empty body and
  // ignores any bytes after the head.
  if (const std::string length = request_.header("content-length"); !length.empty()) {
    if (!parse_length(length, &body_length_)) {
      request_.bad_length = true;  // no body is read; the handler decides
      body_length_ = 0;
    } else if (body_length_ > MAX_BODY) {
      return refuse(413, "送られたデータが大きすぎます（1 MiB まで）");
    }
  }
  return take_body();
}

RequestReader::State RequestReader::take_body() {
  // Bytes past body_length_ are dropped: "abcdef" with length 3 gives "abc".
  if (buffer_.size() - body_start_ < body_length_) return state_;
  request_.body = buffer_.substr(body_start_, body_length_);
  buffer_.clear();
  buffer_.shrink_to_fit();
  return state_ = State::kComplete;
}

}  // namespace mirune
