// A release key no test bundle is signed with: the program a distributor would ship had they
// built it with the public key of another key pair.
#include "build_values/release_key.hpp"
#include "core/ed25519.hpp"
#include "core/hex.hpp"

namespace loader::build_values {

std::string_view release_pubkey_hex() {
  static const std::string key = [] {
    core::Ed25519Seed seed{};
    seed.fill(0x5A);
    auto public_key = core::ed25519_public_key(seed);
    return core::hex_encode(
        std::string_view(reinterpret_cast<const char*>(public_key.data()), public_key.size()));
  }();
  return key;
}

}  // namespace loader::build_values
