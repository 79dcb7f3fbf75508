// A cache file is one line "<size> <time of change>\n" of the original it
// was made from, then the JPEG bytes: one read answers a cached request.
#include "service/small_pictures.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "common/files.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/resize.h"
#include "platform/env.h"
#include "platform/file_below.h"
#include "service/records.h"
#include "service/request.h"
#include "service/settings.h"

namespace mirune {
namespace fs = std::filesystem;
namespace {

// Always 16 lowercase hex digits, zero padded, so every cache name has the same length; the buffer
// holds those 16 and the terminator.
std::string hex64(uint64_t value) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  return buf;
}

// FNV-1a: stable across runs and platforms, enough to tell paths apart.
uint64_t fnv1a(std::string_view text) {
  uint64_t hash = 1469598103934665603ULL;
  // Each byte is XORed in before the multiply (the 1a order), and the unsigned multiply wraps
  // modulo 2^64.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::string stamp_line(const FileBelow& original) {
  // Size and change time in nanoseconds, e.g. "2048 1700\n"; a change to either makes a cached
  // file's first line differ, so it is remade.
  return std::to_string(original.size) + " " + std::to_string(original.modified_ns) + "\n";
}

// Transparent parts are laid on white: JPEG has no alpha.
Picture on_white(const Picture& picture) {
  // Only 4 channels (colour with alpha) and 2 (grey with alpha) carry transparency; any other
  // picture passes through as is.
  if (picture.channels != 4 && picture.channels != 2) return picture;
  Picture flat = convert_channels(picture, picture.channels == 4 ? 3 : 1);
  const int colour = picture.channels - 1;
  for (size_t i = 0, n = static_cast<size_t>(picture.width) * picture.height; i < n; ++i) {
    const unsigned alpha = picture.pixels[i * picture.channels + colour];
    for (int ch = 0; ch < colour; ++ch) {
      unsigned char& v = flat.pixels[i * colour + ch];
      // Blend toward 255 by the missing alpha, +127 rounding: v 0 at alpha 128 gives (0 + 255*127
      // + 127) / 255 = 127.
      v = static_cast<unsigned char>((v * alpha + 255 * (255 - alpha) + 127) / 255);
    }
  }
  return flat;
}

// Each k x k block averaged into one pixel (the last partial row and column
// of blocks dropped): a cheap first step that leaves the bicubic filter a
// small picture and a factor of 2 to 4 to go.
Picture box_shrink(const Picture& picture, int k) {
  // Integer division drops the partial blocks: 1001 wide with k 3 gives 333 columns.
  const int width = picture.width / k, height = picture.height / k, channels = picture.channels;
  Picture out = blank_picture(width, height, channels, 0);
  const size_t row = static_cast<size_t>(width) * channels;
  std::vector<uint32_t> sums(row);
  const uint32_t area = static_cast<uint32_t>(k * k);
  for (int y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (int dy = 0; dy < k; ++dy) {
      const unsigned char* in = picture.at(0, y * k + dy);
      for (int x = 0; x < width; ++x) {
        for (int dx = 0; dx < k; ++dx) {
          for (int c = 0; c < channels; ++c) sums[static_cast<size_t>(x) * channels + c] += in[(x * k + dx) * channels + c];
        }
      }
    }
    unsigned char* dst = out.at(0, y);
    // Adding half the area rounds to nearest instead of truncating.
    for (size_t i = 0; i < row; ++i) dst[i] = static_cast<unsigned char>((sums[i] + area / 2) / area);
  }
  return out;
}

std::string make_small(const std::string& original) {
  Picture picture = on_white(decode_picture(original));
  // Pictures no taller than SMALL_HEIGHT are re-encoded at their own size, never enlarged.
  if (picture.height <= SMALL_HEIGHT) return encode_picture(picture, ".jpg");
  // Keeps the aspect ratio, rounded to nearest and at least 1: a 3000 by 2000 original gets 1.5
  // times SMALL_HEIGHT.
  const int width = std::max(1, static_cast<int>((static_cast<long long>(picture.width) * SMALL_HEIGHT +
                                                  picture.height / 2) / picture.height));
  // Flooring keeps at least twice the target in both directions after the box step; k below 2
  // would only copy, so it is skipped.
  const int k = std::min(picture.height / (2 * SMALL_HEIGHT), picture.width / std::max(1, 2 * width));
  if (k >= 2) picture = box_shrink(picture, k);
  return encode_picture(resize_picture(picture, width, SMALL_HEIGHT), ".jpg");
}

// Replaces `file` whole; a failure only costs the cache entry.
void store(const fs::path& file, const std::string& bytes) {
  // Thread id and counter give each store its own temporary name, so concurrent stores of one
  // entry never write the same file.
  static std::atomic<unsigned> counter{0};
  const fs::path temp = fs::path(file).concat("." + std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())) +
                                              "-" + std::to_string(counter++) + ".tmp");
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  try {
    write_binary_file(temp, bytes);
  } catch (const std::exception&) {
    fs::remove(temp, ec);
    return;
  }
  // Written in full before the rename, so the final name never holds a partly written entry; a
  // failed rename leaves the old entry and removes the temporary.
  fs::rename(temp, file, ec);
  if (ec) fs::remove(temp, ec);
}

}  // namespace

fs::path SmallPictures::cache_file(const fs::path& root, const std::vector<std::string>& names) const {
  // Root in UTF-8 and the names joined by "/", so one picture always maps to one cache file.
  std::string key = path_utf8(root);
  for (const std::string& name : names) key += "/" + name;
  return cache_dir_ / (hex64(fnv1a(key)) + ".jpg");
}

std::optional<std::string> SmallPictures::get(const fs::path& root, const std::vector<std::string>& names) const {
  // Only a stat here, so a cache hit never reads the original; anything but a regular file answers
  // nothing.
  const FileBelow original = stat_file_below(root, names);
  if (original.kind != FileBelow::Kind::kFile) return std::nullopt;
  const fs::path file = cache_file(root, names);
  const std::string stamp = stamp_line(original);
  if (std::optional<std::string> cached = try_read_file(file); cached && cached->compare(0, stamp.size(), stamp) == 0)
    return cached->substr(stamp.size());

  // The stored stamp comes from this read, not the earlier stat, so it matches the bytes the small
  // picture was made from even if the file changed in between.
  FileBelow read = read_file_below(root, names);
  if (read.kind != FileBelow::Kind::kFile) return std::nullopt;
  std::string small;
  try {
    small = make_small(read.bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  store(file, stamp_line(read) + small);
  return small;
}

const SmallPictures& small_pictures() {
  static const auto* small = new SmallPictures(support_dir() / "small");  // job threads may outlive exit handlers
  return *small;
}

void prepare_small_picture(const fs::path& folder, const std::string& file_name) noexcept {
  try {
    // Keyed like a request naming the folder and file below the folder's parent, so that request
    // finds this entry.
    small_pictures().get(folder.parent_path(), {path_utf8(folder.filename()), file_name});
  } catch (...) {
    // Made on the first request instead.
  }
}

HttpReply api_small(const HttpRequest& request) {
  static const std::string prefix = "/api/small/";
  const std::string path = request.target.substr(0, request.target.find_first_of("?#"));
  // Decoding before the split turns an encoded slash into a separator too.
  const std::string rel = percent_decode(std::string_view(path).substr(prefix.size()));
  std::vector<std::string> names;
  // Empty names are kept: "a//b" gives a, "", b, and an empty path gives one empty name.
  for (size_t start = 0; start <= rel.size();) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    names.push_back(rel.substr(start, end - start));
    start = end + 1;
  }
  const std::optional<std::string> bytes = small_pictures().get(out_root(), names);
  // A missing file, a non-file and an undecodable picture all answer 404.
  if (!bytes) return error_reply("小さな画像を作れません", 404);
  HttpReply reply;
  reply.content_type = "image/jpeg";
  reply.body = *bytes;
  return reply;
}

}  // namespace mirune
