// SHA-1, SHA-256 and SHA-512 over OpenSSL's EVP (which uses the CPU's SHA instructions).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace loader::core {

enum class DigestKind { Sha1, Sha256, Sha512 };

// Streaming digest. Moves, does not copy.
class Digest {
 public:
  explicit Digest(DigestKind kind);
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  ~Digest();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // Finishes the digest and returns its bytes; the object starts afresh afterwards.
  std::string finish_bytes();
  std::string finish_hex();
  DigestKind kind() const { return kind_; }

 private:
  struct State;
  DigestKind kind_;
  std::unique_ptr<State> state_;
};

std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string sha512_hex(std::string_view bytes);
std::array<std::uint8_t, 32> sha256_bytes(std::string_view bytes);

// A digest that only tells whether something changed, where no file format or peer asks for
// SHA-256 (a marker the launcher writes and reads itself): BLAKE2b from libsodium, which needs
// none of libcrypto's start-up, a few milliseconds that would be most of a quick look's own work.
std::string fingerprint_hex(std::string_view bytes);

// Size of the read buffer of the file digests.
inline constexpr std::size_t FILE_DIGEST_CHUNK = 1 << 20;

// Called with the size of each chunk read; returning false stops the digest early
// (the result is then an error of kind operation_canceled).
using ChunkCallback = std::function<bool(std::size_t)>;

// Reads an open descriptor to its end into `digest` through `buffer`, calling `on_chunk`
// after each chunk. Returns the number of bytes read. The descriptor stays open.
std::expected<std::uint64_t, std::error_code> digest_descriptor(int fd, Digest& digest,
                                                                std::span<std::uint8_t> buffer,
                                                                const ChunkCallback& on_chunk = {});

// Digest of a whole file as lowercase hex, read with one 1 MiB buffer.
std::expected<std::string, std::error_code> file_digest_hex(const std::filesystem::path& path,
                                                            DigestKind kind,
                                                            const ChunkCallback& on_chunk = {});
inline std::expected<std::string, std::error_code> sha256_file_hex(const std::filesystem::path& path) {
  return file_digest_hex(path, DigestKind::Sha256);
}

}  // namespace loader::core
