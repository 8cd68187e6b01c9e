// The values fixed when the program is built, as values the command line and the window
// hand to the code below them (which never reads the build's values itself).
#pragma once

#include <string>
#include <string_view>

#include "auth/endpoints.hpp"
#include "store/bundle.hpp"

namespace loader::build_values {

// A build without a release key accepts unsigned bundles.
bool is_developer_build();

// Signed with the release key, or Developer when the build has none. A key that does not decode
// stands for one that verifies nothing, never for a trust that accepts all.
store::BundleTrust build_trust();
// The same for a key given as build_trust takes it (64 hex digits).
store::BundleTrust trust_of_key(std::string_view key_hex);

// The services this build talks to.
struct ServiceEndpoints {
  std::string live_base_url;         // the live release service
  std::string account_service_base;  // the launcher-account service, on the live service's host
  std::string realm_primary;         // host:port
  std::string realm_alternate;       // host:port, empty: none
  std::string mojang_meta_host;
  std::string texture_host;
  auth::SignInEndpoints sign_in;
};
ServiceEndpoints service_endpoints();

}  // namespace loader::build_values
