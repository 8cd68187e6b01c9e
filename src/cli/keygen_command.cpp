#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "core/ed25519.hpp"
#include "core/hex.hpp"
#include "platform/fd.hpp"
#include "platform/random.hpp"

namespace loader::cli {

namespace {
// Wipes the secret and its hex text however the command ends.
struct SecretKey {
  core::Ed25519Seed seed{};
  std::string hex;
  ~SecretKey() {
    core::wipe_secret(seed.data(), seed.size());
    if (!hex.empty()) core::wipe_secret(hex.data(), hex.size());
  }
};

constexpr std::string_view EXISTS_TEXT = "That file already exists; refusing to overwrite a key.";

std::string write_failure_text(const std::string& file, int err) {
  return fmt::format("Could not write the secret key to {} ({}).", file, platform::errno_text(err));
}
}  // namespace

CommandResult keygen_command(CommandArgs args) {
  if (args.empty()) return std::unexpected(std::string("keygen needs a file to write the secret key to"));
  const std::string& file = args.front();
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) return std::unexpected(std::string(EXISTS_TEXT));

  SecretKey key;
  if (!platform::secure_random(key.seed)) return std::unexpected(std::string("unexpected situation"));
  key.hex =
      core::hex_encode(std::string_view(reinterpret_cast<const char*>(key.seed.data()), key.seed.size()));

  // Created here or not at all: an existing file, or a link planted at the name, is refused.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    if (err == EEXIST) return std::unexpected(std::string(EXISTS_TEXT));
    return std::unexpected(write_failure_text(file, err));
  }
  auto written = platform::write_all(fd, key.hex);
  int err = written ? 0 : written.error().value();
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    // A partial key is useless and would block the next attempt.
    ::unlink(file.c_str());
    return std::unexpected(write_failure_text(file, err));
  }

  auto public_key = core::ed25519_public_key(key.seed);
  core::wipe_secret(key.seed.data(), key.seed.size());
  core::wipe_secret(key.hex.data(), key.hex.size());
  print("Secret key written to {}. Keep it off the build machine's disk.\n", file);
  print("Public key (build the loader with REVOVAVOVIV_RELEASE_PUBKEY set to it):\n");
  print("{}\n", core::hex_encode(
                    std::string_view(reinterpret_cast<const char*>(public_key.data()), public_key.size())));
  return {};
}

}  // namespace loader::cli
