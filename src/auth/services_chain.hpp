// From a Microsoft access token to a Minecraft login: Xbox Live user token, XSTS token,
// Minecraft services login, ownership check and profile. Only when all of them passed are
// the refresh token and the profile stored.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "auth/endpoints.hpp"
#include "auth/transport.hpp"
#include "platform/credential_store.hpp"

namespace loader::auth {

struct MicrosoftTokens;

struct MinecraftLogin {
  std::string name;
  std::string id;
  std::string access_token;
  std::optional<std::string> xuid;
  std::optional<std::string> skin;
};

struct CompletedSignIn {
  MinecraftLogin login;
  // Set when the credential store refused the refresh token: the sign-in worked, but the
  // player will be asked to sign in again next time.
  std::optional<std::string> store_warning;
};

// Fixed protocol values.
inline constexpr std::string_view XBL_SITE_NAME = "user.auth.xboxlive.com";
inline constexpr std::string_view XBL_RELYING_PARTY = "http://auth.xboxlive.com";
inline constexpr std::string_view MC_RELYING_PARTY = "rp://api.minecraftservices.com/";

// Each failure's kind says whether a service refused (Refused), a reply was not what it must
// be (Failed), or a request failed on its way (the transport's own kind).
std::expected<CompletedSignIn, SignInError> complete_sign_in(SignInAgent& agent, const PostJsonFn& post_json,
                                                             const GetWithBearerFn& get_with_bearer,
                                                             const SignInEndpoints& endpoints,
                                                             platform::CredentialStore& store,
                                                             const std::filesystem::path& data_home,
                                                             const MicrosoftTokens& tokens);

bool owns_minecraft(const nlohmann::json& items);
std::optional<std::string> pick_skin_url(const nlohmann::json& profile);
// The text for a refused XSTS request, from its body's "XErr".
std::string xsts_refusal_message(const nlohmann::json& body);

}  // namespace loader::auth
