// Where the sign-in requests go. The program fills this from its build values; tests point
// it at loopback servers. Hosts are scheme and authority with no trailing "/".
#pragma once

#include <string>

namespace loader::auth {

struct SignInEndpoints {
  std::string msa_token_host;    // Microsoft identity platform
  std::string xbl_auth_host;     // Xbox Live user authentication
  std::string xsts_host;         // XSTS authorisation
  std::string mc_services_host;  // Minecraft services
};

// Personal Microsoft accounts' OAuth 2.0 endpoints on the identity platform host.
inline std::string msa_authority(const SignInEndpoints& e) {
  return e.msa_token_host + "/consumers/oauth2/v2.0";
}
inline std::string device_code_url(const SignInEndpoints& e) {
  return msa_authority(e) + "/devicecode";
}
inline std::string token_url(const SignInEndpoints& e) {
  return msa_authority(e) + "/token";
}

}  // namespace loader::auth
