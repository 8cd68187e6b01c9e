#include "build_values/build_values.hpp"

#include <algorithm>

#include "auth/service_client.hpp"
#include "build_config.hpp"
#include "build_values/live_base.hpp"
#include "build_values/release_key.hpp"
#include "core/hex.hpp"

namespace loader::build_values {

bool is_developer_build() {
  return release_pubkey_hex().empty();
}

store::BundleTrust trust_of_key(std::string_view key_hex) {
  if (key_hex.empty()) return store::BundleTrust::developer();
  core::Ed25519PublicKey key{};  // all zeros: a small-order key that verifies nothing
  if (auto raw = core::hex_decode(key_hex); raw && raw->size() == key.size())
    std::copy_n(reinterpret_cast<const std::uint8_t*>(raw->data()), key.size(), key.begin());
  return store::BundleTrust::signed_with(key);
}

store::BundleTrust build_trust() {
  return trust_of_key(release_pubkey_hex());
}

ServiceEndpoints service_endpoints() {
  return ServiceEndpoints{
      .live_base_url = std::string(live_base_url()),
      .account_service_base = auth::account_service_base(live_base_url()),
      .realm_primary = std::string(build::REALM_PRIMARY),
      .realm_alternate = std::string(build::REALM_ALTERNATE),
      .mojang_meta_host = std::string(build::MOJANG_META_HOST),
      .texture_host = std::string(build::TEXTURE_HOST),
      .sign_in = {.msa_token_host = std::string(build::MSA_TOKEN_HOST),
                  .xbl_auth_host = std::string(build::XBL_AUTH_HOST),
                  .xsts_host = std::string(build::XSTS_HOST),
                  .mc_services_host = std::string(build::MC_SERVICES_HOST)},
  };
}

}  // namespace loader::build_values
