// ZIP archives, both ways, as small as a sticker set needs: writing stored
// (uncompressed) entries — PNGs are compressed already — and reading the
// stored and deflated entries that any common tool makes, from bytes that may
// come from anywhere. Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirune {

// A moment as a ZIP entry stores it: local wall-clock time, 1980 to 2107,
// to two seconds.
struct ZipTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

struct ZipEntry {
  std::string name;  // UTF-8, '/' between folders; written with the UTF-8 flag
  std::string bytes;
};

// The ZIP file of `entries` in their order, each stored with its CRC-32.
// Throws std::runtime_error (Japanese) for an empty or over-long name, a
// ZIP64-sized entry or archive, or more than 65,535 entries.
std::string zip_archive(const std::vector<ZipEntry>& entries, const ZipTime& modified = {});

// What reading a ZIP file may cost: more entries or bytes than these are
// refused before they are inflated (a deflated megabyte can hold a gigabyte).
struct ZipLimits {
  size_t max_entries = 1000;
  size_t max_entry_bytes = 64u << 20;
  size_t max_total_bytes = 256u << 20;
};

// The entries of a ZIP file as its central directory lists them, each
// stored or deflated entry inflated and its CRC-32 checked. Names are given
// as stored: they are not paths to write to. Throws std::runtime_error with
// a Japanese message for anything else — not a ZIP, cut short, encrypted,
// ZIP64, another compression method, offsets outside the file, a stream
// that is broken or longer than its entry says, a wrong checksum, or more
// than `limits` allow. Never reads outside `bytes`.
std::vector<ZipEntry> read_zip(std::string_view bytes, const ZipLimits& limits = {});

}  // namespace mirune
