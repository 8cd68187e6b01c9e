#include <algorithm>

#include "cli/build_trust.hpp"
#include "cli/release_key.hpp"
#include "core/hex.hpp"

namespace loader::cli {

bool is_developer_build() {
  return release_pubkey_hex().empty();
}

store::BundleTrust build_trust() {
  if (is_developer_build()) return store::BundleTrust::developer();
  core::Ed25519PublicKey key{};  // all zeros: a small-order key that verifies nothing
  if (auto raw = core::hex_decode(release_pubkey_hex()); raw && raw->size() == key.size())
    std::copy_n(reinterpret_cast<const std::uint8_t*>(raw->data()), key.size(), key.begin());
  return store::BundleTrust::signed_with(key);
}

}  // namespace loader::cli
