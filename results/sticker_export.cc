/*
 * Makes sticker PNGs that fit STICKER_MAX_PNG_BYTES and packs a folder's sticker set into a zip.
 * sticker_png first tries a fast encode, then the strongest compression, then fewer and fewer
 * colour levels, and throws if even the last attempt is too large. write_sticker_zip gathers the
 * numbered sticker files plus main.png and tab.png, zips them with the local time, and runs
 * check_sticker_zip. Any findings are thrown together as StickerSetError; the target file is
 * replaced only when there are none.
 */
#include "results/sticker_export.h"

#include <chrono>
#include <ctime>
#include <map>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "imaging/png.h"
#include "platform/local_time.h"
#include "platform/replace_file.h"
#include "results/zip_file.h"

namespace mirune {
namespace {

// The levels a colour channel keeps at each reduction step: 32 hardly shows
// on a drawn figure, 4 (64 colours) is the last resort.
constexpr int REDUCED_LEVELS[] = {32, 16, 8, 4};

// Fully transparent pixels have their colour set to 0, so hidden pixels all hold the same value.
Picture rgba_without_hidden_colour(const Picture& picture) {
  Picture rgba = convert_channels(picture, 4);
  for (size_t i = 0; i < rgba.pixels.size(); i += 4) {
    if (rgba.pixels[i + 3] == 0) rgba.pixels[i] = rgba.pixels[i + 1] = rgba.pixels[i + 2] = 0;
  }
  return rgba;
}

// Each colour channel rounded to the nearest of `levels` evenly spaced
// values from 0 to 255.
Picture reduced_colours(const Picture& rgba, int levels) {
  unsigned char table[256];
  for (int v = 0; v < 256; ++v) {
    // For example, with 4 levels, v = 200 gives level (600 + 127) / 255 = 2 and then table value
    // (510 + 1) / 3 = 170.
    const int level = (v * (levels - 1) + 127) / 255;
    table[v] = static_cast<unsigned char>((level * 255 + (levels - 1) / 2) / (levels - 1));
  }
  Picture out = rgba;
  for (size_t i = 0; i < out.pixels.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) out.pixels[i + c] = table[out.pixels[i + c]];
  }
  return out;
}

// Keyed by number, so stickers are zipped in number order. A number of 0 means the name is not a
// sticker, and links are skipped because symlink_status does not follow them.
std::vector<ZipEntry> set_files(const std::filesystem::path& folder) {
  std::map<int, std::filesystem::path> stickers;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = path_utf8(entry.path().filename());
    const int number = sticker_file_number(name);
    if (number != 0 && entry.symlink_status().type() == std::filesystem::file_type::regular) {
      stickers[number] = entry.path();
    }
  }
  // The iteration error is checked only after the loop, since directory_iterator reports through
  // error rather than throwing.
  if (error) throw std::runtime_error("フォルダを読めません: " + path_utf8(folder) + "（" + error.message() + "）");
  std::vector<ZipEntry> files;
  for (const auto& [number, path] : stickers) files.push_back({sticker_file_name(number), read_file(path)});
  // The icons follow the stickers and are included only when present as regular files.
  for (const char* icon : {"main.png", "tab.png"}) {
    const std::filesystem::path path = folder / icon;
    if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular) {
      files.push_back({icon, read_file(path)});
    }
  }
  return files;
}

ZipTime now_local() {
  const std::tm t = local_time(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  // tm_year counts from 1900 and tm_mon from 0; ZipTime takes the calendar year and month.
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

std::string joined_messages(const std::vector<StickerFinding>& findings) {
  std::vector<std::string> messages;
  for (const StickerFinding& finding : findings) messages.push_back(finding.message);
  return join_pieces(messages, "\n");
}

}  // namespace

std::string sticker_png(const Picture& sticker) {
  if (sticker.width <= 0 || sticker.height <= 0) throw std::runtime_error("スタンプの絵が空です");
  const Picture rgba = rgba_without_hidden_colour(sticker);
  std::string bytes = encode_png(rgba, PNG_FAST_LEVEL);
  // Each further attempt costs more time or more colour, so each is tried only when the one before
  // is too large.
  if (bytes.size() <= STICKER_MAX_PNG_BYTES) return bytes;
  bytes = encode_png(rgba, 9);
  if (bytes.size() <= STICKER_MAX_PNG_BYTES) return bytes;
  for (int levels : REDUCED_LEVELS) {
    bytes = encode_png(reduced_colours(rgba, levels), 9);
    if (bytes.size() <= STICKER_MAX_PNG_BYTES) return bytes;
  }
  // bytes holds the 4-level attempt, the smallest one tried.
  throw std::runtime_error("スタンプの PNG を 1 MB 以下にできません（色を減らしても " + shown_size(bytes.size()) +
                           "）");
}

StickerSetError::StickerSetError(std::vector<StickerFinding> findings)
    : std::runtime_error(joined_messages(findings)), findings_(std::move(findings)) {}

std::filesystem::path write_sticker_zip(const std::filesystem::path& folder, const std::string& zip_name_in_folder) {
  const std::string zip = zip_archive(set_files(folder), now_local());
  // The zip is checked before anything is written, so a failing set leaves the earlier file in
  // place.
  std::vector<StickerFinding> findings = check_sticker_zip(zip);
  if (!findings.empty()) throw StickerSetError(std::move(findings));
  const std::filesystem::path target = folder / utf8_path(zip_name_in_folder);
  replace_file(target, zip);
  return target;
}

}  // namespace mirune
