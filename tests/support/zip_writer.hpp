// Builds ZIP archives in memory for tests, including the malformed and hostile ones a real
// writer would never produce: every field that a reader must not trust can be overridden.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loader::testing {

struct ZipTestEntry {
  std::string name;
  std::string data;  // the uncompressed content
  // 0 (stored) and 8 (Deflate) are compressed here; any other method needs `raw`.
  std::uint16_t method = 8;
  std::optional<std::string> raw;  // compressed bytes written as they are
  std::uint8_t host_system = 3;
  std::uint32_t external_attributes = 0;
  std::uint16_t flags = 0;

  // Overrides of what the records declare.
  std::optional<std::uint32_t> crc32;
  std::optional<std::uint64_t> declared_size;  // uncompressed size in both headers
  bool zip64_extra = false;                    // all-ones sizes and offset with a ZIP64 extra field
  std::optional<std::string> local_name;
  std::optional<std::uint16_t> local_method;
  // The central record points at the local header of this earlier entry (which then has no
  // local header of its own): two entries sharing one compressed stream.
  std::optional<std::size_t> share_data_of;
};

struct ZipTestOptions {
  bool zip64_end = false;  // write the ZIP64 end record and locator
  std::optional<std::uint64_t> declared_entry_count;
  std::uint16_t disk_number = 0;
  std::string comment;
};

std::string build_zip(const std::vector<ZipTestEntry>& entries, const ZipTestOptions& options = {});

// Unix modes in the upper half of the external attributes (host system 3).
constexpr std::uint32_t unix_attributes(std::uint32_t mode) {
  return mode << 16;
}

ZipTestEntry zip_file(std::string name, std::string data, std::uint16_t method = 8);
ZipTestEntry zip_folder(std::string name);  // name should end with '/'

// Raw Deflate of data, as ZIP stores it.
std::string raw_deflate(const std::string& data);

}  // namespace loader::testing
