// Decoders of entry data. Internal to the archive area.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "archive/zip_reader.hpp"

namespace loader::archive {

// The open archive file; entry sources read it with pread, so several may share it.
struct ZipArchive::File {
  explicit File(int fd) : fd(fd) {}
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd;
};

// Reads exactly out.size() bytes at offset; a short file is BadRecord.
std::expected<void, ZipError> read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

// The compressed bytes of one entry, read on demand through one buffer.
class EntrySource {
 public:
  EntrySource(std::shared_ptr<ZipArchive::File> file, std::uint64_t offset, std::uint64_t size);
  // The bytes not yet consumed in the buffer, refilled when empty; empty at the end of the data.
  std::expected<std::span<const std::uint8_t>, ZipError> peek();
  void consume(std::size_t n) { pos_ += n; }
  // Fills out completely, or fails with CorruptData when the data ends first.
  std::expected<void, ZipError> read_exact(std::span<std::uint8_t> out);

 private:
  std::shared_ptr<ZipArchive::File> file_;
  std::uint64_t next_offset_;
  std::uint64_t left_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// A decoder returns 0 only at the end of its stream; corrupt or truncated input is CorruptData.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual std::expected<std::size_t, ZipError> read(std::span<std::uint8_t> out) = 0;
};

// Null for an unknown method.
std::unique_ptr<Decoder> make_decoder(const ZipEntry& entry, EntrySource source);

std::unique_ptr<Decoder> make_deflate64_decoder(EntrySource source);
std::unique_ptr<Decoder> make_ppmd_decoder(const ZipEntry& entry, EntrySource source);

}  // namespace loader::archive
