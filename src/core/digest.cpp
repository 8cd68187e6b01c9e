#include "core/digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/hex.hpp"

namespace loader::core {

namespace {

// Each algorithm is fetched once, as the library advises for speed: a digest started from the
// built-in EVP_sha256() looks its implementation up again at every start, under a lock that the
// many threads of a check would take in turn for every file.
const EVP_MD* fetched(const char* name, const EVP_MD* built_in) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md != nullptr ? md : built_in;
}

const EVP_MD* md_for(DigestKind kind) {
  static const EVP_MD* const sha1 = fetched("SHA1", EVP_sha1());
  static const EVP_MD* const sha256 = fetched("SHA256", EVP_sha256());
  static const EVP_MD* const sha512 = fetched("SHA512", EVP_sha512());
  switch (kind) {
    case DigestKind::Sha1:
      return sha1;
    case DigestKind::Sha256:
      return sha256;
    case DigestKind::Sha512:
      return sha512;
  }
  return sha256;
}

}  // namespace

struct Digest::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(DigestKind kind) : kind_(kind), state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  // Allocation failure of a few hundred bytes is not a case this program survives anyway.
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, md_for(kind), nullptr) != 1) std::abort();
}

Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

void Digest::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

void Digest::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

std::string Digest::finish_bytes() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, out, &len);
  EVP_DigestInit_ex(state_->ctx, md_for(kind_), nullptr);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string Digest::finish_hex() {
  return hex_encode(finish_bytes());
}

namespace {
std::string one_shot_hex(DigestKind kind, std::string_view bytes) {
  Digest d(kind);
  d.update(bytes);
  return d.finish_hex();
}
}  // namespace

std::string sha1_hex(std::string_view bytes) {
  return one_shot_hex(DigestKind::Sha1, bytes);
}
std::string sha256_hex(std::string_view bytes) {
  return one_shot_hex(DigestKind::Sha256, bytes);
}
std::string sha512_hex(std::string_view bytes) {
  return one_shot_hex(DigestKind::Sha512, bytes);
}

std::string fingerprint_hex(std::string_view bytes) {
  // sodium_init is idempotent and thread-safe; it only picks the fastest implementation here.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::array<unsigned char, crypto_generichash_BYTES> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), nullptr, 0);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

std::array<std::uint8_t, 32> sha256_bytes(std::string_view bytes) {
  Digest d(DigestKind::Sha256);
  d.update(bytes);
  auto raw = d.finish_bytes();
  std::array<std::uint8_t, 32> out{};
  std::copy_n(reinterpret_cast<const std::uint8_t*>(raw.data()), out.size(), out.begin());
  return out;
}

std::expected<std::uint64_t, std::error_code> digest_descriptor(int fd, Digest& digest,
                                                                std::span<std::uint8_t> buffer,
                                                                const ChunkCallback& on_chunk) {
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) return total;
    digest.update(buffer.first(static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
    if (on_chunk && !on_chunk(static_cast<std::size_t>(n)))
      return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  }
}

std::expected<std::string, std::error_code> file_digest_hex(const std::filesystem::path& path,
                                                            DigestKind kind, const ChunkCallback& on_chunk) {
  auto opened = open_regular_file(path);
  if (!opened) return std::unexpected(opened.error());
  const int fd = opened->release();
  // One buffer per call; callers hashing in parallel each get their own.
  std::vector<std::uint8_t> buffer(FILE_DIGEST_CHUNK);
  Digest d(kind);
  auto read = digest_descriptor(fd, d, buffer, on_chunk);
  ::close(fd);
  if (!read) return std::unexpected(read.error());
  return d.finish_hex();
}

}  // namespace loader::core
