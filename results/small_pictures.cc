// A cache file is one line "<size> <time of change>\n" of the original it
// was made from, then the JPEG bytes: one read answers a cached request. It
// lies at <cache>/<hash of the result folder's path>/<hash of the picture's
// key>.jpg.
#include "results/small_pictures.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "common/files.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/resize.h"
#include "platform/env.h"
#include "platform/file_below.h"
#include "results/records.h"

namespace mirune {
namespace fs = std::filesystem;
namespace {

std::string hex64(uint64_t value) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  return buf;
}

// FNV-1a: stable across runs and platforms, enough to tell paths apart.
uint64_t fnv1a(std::string_view text) {
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::string stamp_line(const FileBelow& original) {
  return std::to_string(original.size) + " " + std::to_string(original.modified_ns) + "\n";
}

// What tells pictures apart: the root and the names below it.
std::string picture_key(const fs::path& root, const std::vector<std::string>& names) {
  std::string key = path_utf8(root);
  for (const std::string& name : names) key += "/" + name;
  return key;
}

// The result folder that holds the picture, as a path: the cache folder of
// its small pictures is named after it.
std::string folder_key(const fs::path& root, const std::vector<std::string>& names) {
  return path_utf8(names.empty() ? root : root / utf8_path(names.front()));
}

// The JPEG bytes of the cache file when it was made from the original of
// that stamp.
std::optional<std::string> cached_for(const fs::path& file, const std::string& stamp) {
  std::optional<std::string> cached = try_read_file(file);
  if (!cached || cached->compare(0, stamp.size(), stamp) != 0) return std::nullopt;
  return cached->substr(stamp.size());
}

// Transparent parts are laid on white: JPEG has no alpha.
Picture on_white(const Picture& picture) {
  if (picture.channels != 4 && picture.channels != 2) return picture;
  Picture flat = convert_channels(picture, picture.channels == 4 ? 3 : 1);
  const int colour = picture.channels - 1;
  for (size_t i = 0, n = static_cast<size_t>(picture.width) * picture.height; i < n; ++i) {
    const unsigned alpha = picture.pixels[i * picture.channels + colour];
    for (int ch = 0; ch < colour; ++ch) {
      unsigned char& v = flat.pixels[i * colour + ch];
      v = static_cast<unsigned char>((v * alpha + 255 * (255 - alpha) + 127) / 255);
    }
  }
  return flat;
}

// Each k x k block averaged into one pixel (the last partial row and column
// of blocks dropped): a cheap first step that leaves the bicubic filter a
// small picture and a factor of 2 to 4 to go.
Picture box_shrink(const Picture& picture, int k) {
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
    for (size_t i = 0; i < row; ++i) dst[i] = static_cast<unsigned char>((sums[i] + area / 2) / area);
  }
  return out;
}

std::string make_small(const std::string& original) {
  Picture picture = on_white(decode_picture(original));
  if (picture.height <= SMALL_HEIGHT) return encode_picture(picture, ".jpg");
  const int width = std::max(1, static_cast<int>((static_cast<long long>(picture.width) * SMALL_HEIGHT +
                                                  picture.height / 2) / picture.height));
  const int k = std::min(picture.height / (2 * SMALL_HEIGHT), picture.width / std::max(1, 2 * width));
  if (k >= 2) picture = box_shrink(picture, k);
  return encode_picture(resize_picture(picture, width, SMALL_HEIGHT), ".jpg");
}

// Replaces `file` whole; a failure only costs the cache entry.
void store(const fs::path& file, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  try {
    write_binary_file(file, bytes);
  } catch (const std::exception&) {
    // made again on the next request
  }
}

}  // namespace

struct SmallPictures::Shared {
  // The same picture is made by one request at a time; those asking for it
  // meanwhile wait for `done` and take `small`.
  struct Making {
    bool done = false;
    std::optional<std::string> small;
  };

  std::mutex mutex;
  std::condition_variable made;
  std::map<std::string, std::shared_ptr<Making>> making;  // by picture key
  // The stamp line of each original that could not be made small: it stays
  // refused until its size or time of change differs.
  std::map<std::string, std::string> failed;
};

SmallPictures::SmallPictures(fs::path cache_dir, PixelBudget& budget, std::function<void()> before_decode)
    : cache_dir_(std::move(cache_dir)),
      before_decode_(std::move(before_decode)),
      budget_(budget),
      shared_(std::make_unique<Shared>()) {}

SmallPictures::~SmallPictures() = default;

fs::path SmallPictures::cache_file(const fs::path& root, const std::vector<std::string>& names) const {
  return cache_dir_ / hex64(fnv1a(folder_key(root, names))) / (hex64(fnv1a(picture_key(root, names))) + ".jpg");
}

void SmallPictures::forget_folder(const fs::path& folder) const {
  std::error_code ignored;
  fs::remove_all(cache_dir_ / hex64(fnv1a(path_utf8(folder))), ignored);
}

std::optional<std::string> SmallPictures::get(const fs::path& root, const std::vector<std::string>& names) const {
  const FileBelow original = stat_file_below(root, names);
  if (original.kind != FileBelow::Kind::kFile) return std::nullopt;
  const std::string stamp = stamp_line(original);
  if (std::optional<std::string> cached = cached_for(cache_file(root, names), stamp)) return cached;

  const std::string key = picture_key(root, names);
  std::unique_lock<std::mutex> lock(shared_->mutex);
  if (const auto failed = shared_->failed.find(key); failed != shared_->failed.end() && failed->second == stamp)
    return std::nullopt;
  if (const auto making = shared_->making.find(key); making != shared_->making.end()) {
    const std::shared_ptr<Shared::Making> first = making->second;
    shared_->made.wait(lock, [&] { return first->done; });
    return first->small;
  }
  const auto mine = std::make_shared<Shared::Making>();
  shared_->making.emplace(key, mine);
  lock.unlock();

  // Whatever happens, those waiting are let go.
  struct Finish {
    Shared& shared;
    const std::string& key;
    Shared::Making& making;
    ~Finish() {
      std::lock_guard<std::mutex> lock(shared.mutex);
      making.done = true;
      shared.making.erase(key);
      shared.made.notify_all();
    }
  } finish{*shared_, key, *mine};
  mine->small = make(root, names, key, stamp);
  return mine->small;
}

// Made by the one request that holds the picture's Making.
std::optional<std::string> SmallPictures::make(const fs::path& root, const std::vector<std::string>& names,
                                               const std::string& key, const std::string& stamp) const {
  const fs::path file = cache_file(root, names);
  // Made by the request before this one between its look and ours.
  if (std::optional<std::string> cached = cached_for(file, stamp)) return cached;
  auto remember_failure = [&](const std::string& failed_stamp) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->failed[key] = failed_stamp;
  };

  const FileBelow read = read_file_below(root, names, SMALL_ORIGINAL_MAX_BYTES);
  if (read.kind == FileBelow::Kind::kTooLarge) remember_failure(stamp);
  if (read.kind != FileBelow::Kind::kFile) return std::nullopt;
  // A picture that decode_picture refuses from its header costs nothing and
  // waits for no room.
  const long long pixels = decoding_pixels(read.bytes);
  std::string small;
  try {
    const PixelBudget::Share share = budget_.take(pixels);
    if (before_decode_) before_decode_();
    small = make_small(read.bytes);
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // may go better when less is decoded beside it
  } catch (const std::exception&) {
    remember_failure(stamp_line(read));
    return std::nullopt;
  }
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->failed.erase(key);
  }
  store(file, stamp_line(read) + small);
  // Its folder deleted while it was made: what forget_folder took away
  // must not come back.
  if (stat_file_below(root, names).kind != FileBelow::Kind::kFile) {
    std::error_code ignored;
    fs::remove(file, ignored);
    fs::remove(file.parent_path(), ignored);  // only when nothing else is in it
  }
  return small;
}

const SmallPictures& small_pictures() {
  static const auto* small = new SmallPictures(cache_dir() / "small");  // job threads may outlive exit handlers
  return *small;
}

void forget_small_pictures(const fs::path& folder) noexcept {
  try {
    small_pictures().forget_folder(folder);
  } catch (...) {
    // Left behind in the cache: nothing reads them again.
  }
}

void prepare_small_picture(const fs::path& folder, const std::string& file_name) noexcept {
  try {
    small_pictures().get(folder.parent_path(), {path_utf8(folder.filename()), file_name});
  } catch (...) {
    // Made on the first request instead.
  }
}

}  // namespace mirune
