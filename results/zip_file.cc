/*
 * Writes ZIP archives of stored entries and reads stored or deflated ones back, with zlib
 * supplying CRC-32 and inflation. zip_archive checks every size first. It then appends each local
 * header and its data to the archive, builds the central directory in a separate string, and
 * finally appends that directory and the end record using the offsets it collected along the way.
 * read_zip works the other way: find_end locates the end record, its counts and offsets are
 * checked against the file and the limits, and each central record leads through its local header
 * to its data. Every read of the input goes through Reader, which throws instead of indexing past
 * the end.
 */
#include "results/zip_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "common/text.h"

namespace mirune {
namespace {

// Record signatures and the fixed part of each record in bytes; a variable-length name, extra
// field and comment follow each fixed part.
constexpr uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr uint32_t END_SIGNATURE = 0x06054b50;
constexpr size_t LOCAL_SIZE = 30, CENTRAL_SIZE = 46, END_SIZE = 22;
// Bits 0 and 6 mark encryption, which reading refuses; bit 11 says names are UTF-8 and is set on
// every written entry.
constexpr uint16_t FLAG_ENCRYPTED = 1u << 0, FLAG_STRONG_ENCRYPTION = 1u << 6, FLAG_UTF8 = 1u << 11;
constexpr uint16_t METHOD_STORED = 0, METHOD_DEFLATED = 8;
constexpr uint16_t VERSION_STORED = 10;  // 1.0: stored entries only
// A 32-bit field of all ones means the real value is in a ZIP64 extra field, so writing stops
// before any size or offset reaches it and reading refuses it.
constexpr uint32_t ZIP64_MARK = 0xFFFFFFFFu;

// Appends the low 16 bits, least significant byte first; higher bits are dropped silently, so
// callers check ranges beforehand.
void put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// zlib takes lengths as uInt, which may be narrower than size_t, so the bytes are fed in pieces of
// at most 1 GiB; empty input returns the initial CRC.
uint32_t crc_of(std::string_view bytes) {
  uLong crc = crc32(0, Z_NULL, 0);
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
  for (size_t done = 0; done < bytes.size();) {
    const uInt piece = static_cast<uInt>(std::min<size_t>(bytes.size() - done, 1u << 30));
    crc = crc32(crc, data + done, piece);
    done += piece;
  }
  return static_cast<uint32_t>(crc);
}

struct DosTime {
  uint16_t time;
  uint16_t date;
};

// Packs into DOS fields: hour in bits 11–15, minute in 5–10, seconds halved in 0–4; year minus
// 1980 in bits 9–15, month in 5–8, day in 0–4. Each part is clamped on its own instead of
// rejected. For example 18:30:15 gives 18<<11 | 30<<5 | 7 = 37831, and the odd second is lost.
DosTime dos_time(const ZipTime& t) {
  const int year = std::clamp(t.year, 1980, 2107);
  const int month = std::clamp(t.month, 1, 12), day = std::clamp(t.day, 1, 31);
  const int hour = std::clamp(t.hour, 0, 23), minute = std::clamp(t.minute, 0, 59);
  const int second = std::clamp(t.second, 0, 59);
  return {static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2),
          static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day)};
}

// The fields that the local header and the central directory share.
void put_common(std::string& out, const ZipEntry& entry, uint32_t crc, DosTime when) {
  put16(out, VERSION_STORED);
  put16(out, FLAG_UTF8);
  put16(out, METHOD_STORED);
  put16(out, when.time);
  put16(out, when.date);
  put32(out, crc);
  // Written twice because compressed and uncompressed sizes are equal for a stored entry; the
  // caller appends the name itself after these fields.
  put32(out, static_cast<uint32_t>(entry.bytes.size()));
  put32(out, static_cast<uint32_t>(entry.bytes.size()));
  put16(out, static_cast<uint32_t>(entry.name.size()));
  put16(out, 0);  // no extra field
}

// Rejects before any byte is written what the 16- and 32-bit fields cannot hold: more than 65,535
// entries, an empty name or one longer than 65,535 bytes, or an entry whose size reaches the ZIP64
// mark.
void check_fits(const std::vector<ZipEntry>& entries) {
  if (entries.size() > 0xFFFF)
    throw std::runtime_error("ZIP に入れるファイルが多すぎます（" + std::to_string(entries.size()) + " 個）");
  for (const ZipEntry& entry : entries) {
    if (entry.name.empty() || entry.name.size() > 0xFFFF)
      throw std::runtime_error("ZIP に入れるファイルの名前が空か長すぎます");
    if (entry.bytes.size() >= ZIP64_MARK)
      throw std::runtime_error("ZIP に入れるには大きすぎるファイルです: " + decode_utf8_lossy(entry.name));
  }
}

// Little-endian fields of the bytes being read, every read checked against
// their end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // Ordered so neither comparison can overflow: at is checked against the size first, then count
  // against what remains after at.
  bool has(size_t at, size_t count) const { return at <= bytes_.size() && count <= bytes_.size() - at; }

  uint32_t u16(size_t at) const {
    need(at, 2);
    return byte(at) | byte(at + 1) << 8;
  }

  uint32_t u32(size_t at) const {
    need(at, 4);
    // need covers all four bytes up front; the two u16 reads then fall inside that checked range.
    return u16(at) | u16(at + 2) << 16;
  }

  std::string_view piece(size_t at, size_t count) const {
    need(at, count);
    return bytes_.substr(at, count);
  }

  size_t size() const { return bytes_.size(); }

 private:
  uint32_t byte(size_t at) const { return static_cast<unsigned char>(bytes_[at]); }

  void need(size_t at, size_t count) const {
    if (!has(at, count)) throw std::runtime_error("ZIP ファイルが途中で切れています");
  }

  std::string_view bytes_;
};

// Where the end-of-central-directory record starts: the last signature that
// leaves room for the record and its comment within the file.
size_t find_end(const Reader& zip) {
  if (zip.size() < END_SIZE) throw std::runtime_error("ZIP ファイルではありません");
  const size_t last = zip.size() - END_SIZE;
  const size_t first = last > 0xFFFF ? last - 0xFFFF : 0;
  // Scans backwards from the last possible start so the latest signature wins; the comment is at
  // most 65,535 bytes, so the record cannot start before first. A match counts only if its comment
  // length, at offset 20, fits in the bytes that follow, which skips a stray match whose claimed
  // comment would run past the end.
  for (size_t at = last + 1; at-- > first;) {
    if (zip.u32(at) == END_SIGNATURE && zip.has(at + END_SIZE, zip.u16(at + 20))) return at;
  }
  throw std::runtime_error("ZIP ファイルではありません");
}

// Inflates a raw deflate stream (negative window bits: no zlib header) in one call into size + 1
// bytes. Success needs Z_STREAM_END with exactly size bytes produced, so a stream that is longer
// fills the spare byte and fails, and one that ends short also fails. inflateEnd runs before any
// throw.
std::string inflate_raw(std::string_view stream, size_t size, const std::string& name) {
  // One byte more than the entry says: a stream that fills it is longer.
  std::string out(size + 1, '\0');
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("ZIP を読む準備ができません");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const size_t made = z.total_out;
  inflateEnd(&z);
  if (status != Z_STREAM_END || made != size) {
    throw std::runtime_error("ZIP の中の " + name + " が壊れています（圧縮されたデータが読めません）");
  }
  out.resize(size);
  return out;
}

// The fields of one central-directory record that reading needs, taken from fixed offsets after
// its signature.
struct CentralEntry {
  uint16_t flags, method;
  uint32_t crc, packed_size, size, local_offset;
  std::string name;
  size_t next;  // where the following central entry starts
};

// Every field goes through Reader; next is the sum of the fixed size and the three lengths, and
// read_zip checks it against the directory's end.
CentralEntry central_entry(const Reader& zip, size_t at) {
  if (zip.u32(at) != CENTRAL_SIGNATURE) throw std::runtime_error("ZIP の目次が壊れています");
  CentralEntry entry{};
  entry.flags = static_cast<uint16_t>(zip.u16(at + 8));
  entry.method = static_cast<uint16_t>(zip.u16(at + 10));
  entry.crc = zip.u32(at + 16);
  entry.packed_size = zip.u32(at + 20);
  entry.size = zip.u32(at + 24);
  const size_t name_length = zip.u16(at + 28), extra_length = zip.u16(at + 30), comment_length = zip.u16(at + 32);
  entry.local_offset = zip.u32(at + 42);
  entry.name = std::string(zip.piece(at + CENTRAL_SIZE, name_length));
  entry.next = at + CENTRAL_SIZE + name_length + extra_length + comment_length;
  return entry;
}

// data_end is the directory offset, so an entry's data must lie before the central directory. The
// start of the data uses the local header's own name and extra lengths at offsets 26 and 28,
// because these may differ from the central record's. Sizes, method and CRC come only from the
// central record.
std::string entry_bytes(const Reader& zip, const CentralEntry& entry, size_t data_end) {
  const std::string shown = decode_utf8_lossy(entry.name);
  if (entry.flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION))
    throw std::runtime_error("暗号化された ZIP は読めません（" + shown + "）");
  if (entry.method != METHOD_STORED && entry.method != METHOD_DEFLATED) {
    throw std::runtime_error("ZIP の中の " + shown + " の圧縮方式（" + std::to_string(entry.method) + "）は読めません");
  }
  const size_t local = entry.local_offset;
  if (zip.u32(local) != LOCAL_SIGNATURE) throw std::runtime_error("ZIP の中の " + shown + " の見出しが壊れています");
  const size_t data = local + LOCAL_SIZE + zip.u16(local + 26) + zip.u16(local + 28);
  // Compared as a subtraction from data_end instead of adding packed_size to data, so a huge size
  // cannot wrap around.
  if (data > data_end || entry.packed_size > data_end - data) {
    throw std::runtime_error("ZIP の中の " + shown + " がファイルの外を指しています");
  }
  const std::string_view packed = zip.piece(data, entry.packed_size);
  std::string bytes;
  if (entry.method == METHOD_STORED) {
    // The declared size is what the limits were checked against, so for a stored entry it must
    // equal what is actually returned.
    if (entry.packed_size != entry.size) throw std::runtime_error("ZIP の中の " + shown + " の大きさが合いません");
    bytes = std::string(packed);
  } else {
    bytes = inflate_raw(packed, entry.size, shown);
  }
  // Checked after inflation, so every returned entry matches its recorded CRC-32.
  if (crc_of(bytes) != entry.crc)
    throw std::runtime_error("ZIP の中の " + shown + " が壊れています（チェックサムが合いません）");
  return bytes;
}

}  // namespace

// Local headers and data go into zip, and central records with each entry's offset go into
// directory, which is appended afterwards. With names of 6 and 8 bytes and data of 10 and 0 bytes,
// the second local header starts at 30+6+10 = 46 and the directory at 46+30+8 = 84.
std::string zip_archive(const std::vector<ZipEntry>& entries, const ZipTime& modified) {
  check_fits(entries);
  const DosTime when = dos_time(modified);
  std::string zip, directory;
  for (const ZipEntry& entry : entries) {
    // Checked before each entry so the offset cast below never truncates; the last entry's end is
    // caught by the check after the loop.
    if (zip.size() >= ZIP64_MARK) throw std::runtime_error("ZIP が大きくなりすぎます（4 GB まで）");
    const uint32_t crc = crc_of(entry.bytes);
    const auto offset = static_cast<uint32_t>(zip.size());
    put32(zip, LOCAL_SIGNATURE);
    put_common(zip, entry, crc, when);
    zip += entry.name;
    zip += entry.bytes;

    put32(directory, CENTRAL_SIGNATURE);
    put16(directory, VERSION_STORED);  // made by: MS-DOS attributes, version 1.0
    put_common(directory, entry, crc, when);
    put16(directory, 0);  // no comment
    put16(directory, 0);  // disk 0
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += entry.name;
  }
  // The directory's offset and size in the end record must fit 32 bits; check_fits already kept
  // the count within 16 bits.
  if (zip.size() + directory.size() >= ZIP64_MARK) throw std::runtime_error("ZIP が大きくなりすぎます（4 GB まで）");
  const auto directory_offset = static_cast<uint32_t>(zip.size());
  zip += directory;
  put32(zip, END_SIGNATURE);
  put16(zip, 0);  // this disk
  put16(zip, 0);  // the directory's disk
  put16(zip, static_cast<uint32_t>(entries.size()));
  put16(zip, static_cast<uint32_t>(entries.size()));
  put32(zip, static_cast<uint32_t>(directory.size()));
  put32(zip, directory_offset);
  put16(zip, 0);  // no comment
  return zip;
}

// The end record holds the entry count at offset 10, the directory size at 12 and its offset at
// 16. Disk numbers at 4 and 6 must be zero and the count on this disk at 8 must equal the total,
// otherwise the archive spans several disks.
std::vector<ZipEntry> read_zip(std::string_view bytes, const ZipLimits& limits) {
  const Reader zip(bytes);
  const size_t end = find_end(zip);
  const size_t count = zip.u16(end + 10);
  const uint32_t directory_size = zip.u32(end + 12), directory_offset = zip.u32(end + 16);
  if (zip.u16(end + 4) != 0 || zip.u16(end + 6) != 0 || zip.u16(end + 8) != count) {
    throw std::runtime_error("いくつにも分かれた ZIP は読めません");
  }
  if (count == 0xFFFF || directory_size == ZIP64_MARK || directory_offset == ZIP64_MARK) {
    throw std::runtime_error("ZIP64 の ZIP は読めません");
  }
  // The directory must lie wholly before the end record; the check is written as a subtraction so
  // it cannot overflow.
  if (directory_offset > end || directory_size > end - directory_offset)
    throw std::runtime_error("ZIP の目次が壊れています");
  // Refused before any record is parsed, so a huge count costs nothing.
  if (count > limits.max_entries)
    throw std::runtime_error("ZIP の中のファイルが多すぎます（" + std::to_string(count) + " 個）");

  std::vector<ZipEntry> entries;
  size_t at = directory_offset, total = 0;
  const size_t directory_end = directory_offset + directory_size;
  for (size_t i = 0; i < count; ++i) {
    // A count larger than the directory can hold fails here instead of reading past it; each
    // record's tail is checked after parsing.
    if (at >= directory_end) throw std::runtime_error("ZIP の目次が壊れています");
    const CentralEntry entry = central_entry(zip, at);
    if (entry.next > directory_end) throw std::runtime_error("ZIP の目次が壊れています");
    if (entry.size == ZIP64_MARK || entry.packed_size == ZIP64_MARK || entry.local_offset == ZIP64_MARK) {
      throw std::runtime_error("ZIP64 の ZIP は読めません");
    }
    // Checked against the declared size before inflating, and inflate_raw then holds the stream to
    // that size, so the limits bound memory. total never exceeds max_total_bytes, so the
    // subtraction cannot underflow. With a total limit of 262 and entries of 260, 0 and 8 bytes,
    // the third fails because 8 > 262 − 260.
    if (entry.size > limits.max_entry_bytes || entry.size > limits.max_total_bytes - total) {
      throw std::runtime_error("ZIP の中の " + decode_utf8_lossy(entry.name) + " が大きすぎます（" +
                               std::to_string(entry.size) + " バイト）");
    }
    total += entry.size;
    // Entries are returned in directory order with their names as stored, undecoded.
    entries.push_back({entry.name, entry_bytes(zip, entry, directory_offset)});
    at = entry.next;
  }
  return entries;
}

}  // namespace mirune
