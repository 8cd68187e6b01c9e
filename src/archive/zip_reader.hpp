// Our own ZIP reader: the central directory (with ZIP64 records) exactly as stored, in index
// order, and entry data decoded with a running check of the declared size and the CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace loader::archive {

enum class ZipError {
  Io,                  // reading the archive file failed
  NotZip,              // no end-of-central-directory record
  MultiDisk,           // the archive is split over several disks
  BadRecord,           // a record is malformed, out of bounds or disagrees with another
  OverlappingEntries,  // two entries share bytes of the file
  Encrypted,
  UnsupportedMethod,
  CorruptData,  // the compressed stream cannot be decoded
  TooLong,      // the data grows past the declared uncompressed size
  TooShort,     // the data ends before the declared uncompressed size
  CrcMismatch,
};
std::string_view zip_error_text(ZipError error);

inline constexpr std::uint16_t ZIP_STORED = 0;
inline constexpr std::uint16_t ZIP_DEFLATE = 8;
inline constexpr std::uint16_t ZIP_DEFLATE64 = 9;
inline constexpr std::uint16_t ZIP_BZIP2 = 12;
inline constexpr std::uint16_t ZIP_LZMA = 14;
inline constexpr std::uint16_t ZIP_ZSTD = 93;
inline constexpr std::uint16_t ZIP_XZ = 95;
inline constexpr std::uint16_t ZIP_PPMD = 98;

inline constexpr std::uint8_t HOST_DOS = 0;
inline constexpr std::uint8_t HOST_UNIX = 3;

struct ZipEntry {
  std::size_t index = 0;    // position in the central directory
  std::string name;         // raw name bytes
  std::uint16_t flags = 0;  // general purpose bit flag
  std::uint16_t method = 0;
  std::uint8_t host_system = 0;  // upper byte of "version made by"
  std::uint32_t external_attributes = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;

  bool utf8_flag() const { return (flags & 0x0800) != 0; }
  bool encrypted() const { return (flags & 0x0041) != 0; }
};

// The entry's name as text: used unchanged when it is valid UTF-8, else decoded from code page 437.
std::string entry_name_text(const ZipEntry& entry);
std::string decode_cp437(std::string_view bytes);

// The Unix mode derived from the external attributes (only the file type bits are meaningful for
// DOS entries); none when the attributes are zero.
std::optional<std::uint32_t> entry_unix_mode(const ZipEntry& entry);

// Decoded data of one entry. read() returns 0 only at the end of the data, after the size and
// the CRC-32 have been checked.
class ZipEntryReader {
 public:
  virtual ~ZipEntryReader() = default;
  virtual std::expected<std::size_t, ZipError> read(std::span<std::uint8_t> out) = 0;
};

class ZipArchive {
 public:
  // Reads the end records of the archive open on fd (the archive takes the descriptor over).
  // The central directory itself is read by load_entries().
  static std::expected<ZipArchive, ZipError> open(int fd);

  // The number of entries the end record declares.
  std::uint64_t declared_entry_count() const { return entry_count_; }
  // Reads every central-directory record, checking that entries lie inside the file, before
  // the central directory, and do not share bytes.
  std::expected<void, ZipError> load_entries();
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Opens an entry's data by index after checking its local header against the central
  // directory. Encrypted entries and unknown methods fail here.
  std::expected<std::unique_ptr<ZipEntryReader>, ZipError> open_entry(std::size_t index) const;

  struct File;

 private:
  std::shared_ptr<File> file_;
  std::uint64_t file_size_ = 0;
  std::uint64_t entry_count_ = 0;
  std::uint64_t cd_offset_ = 0;
  std::uint64_t cd_size_ = 0;
  std::vector<ZipEntry> entries_;
  std::vector<std::uint64_t> span_end_;  // where each entry's bytes must end: the next entry or the directory
};

}  // namespace loader::archive
