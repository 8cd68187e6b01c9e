/*
 * Runs the chain that turns Microsoft tokens into a Minecraft sign-in. The steps are an Xbox Live
 * user token, an XSTS token, a Minecraft services login, an ownership check and the profile, each
 * sent through the caller's post_json or get_with_bearer. Each step reads what the next needs from
 * the previous reply and stops at the first failure: Refused when a service answered no, Failed
 * when a reply lacked a member. Only after the profile is read are the refresh token and
 * account.json written. The helpers turn XSTS refusals, entitlement lists and skin lists into
 * sentences and values.
 */
#include "auth/services_chain.hpp"

#include <fmt/format.h>

#include "auth/account.hpp"
#include "auth/microsoft.hpp"

namespace loader::auth {

namespace {

using nlohmann::json;

constexpr std::string_view XBOX_SITE = "https://www.xbox.com/live";
constexpr std::string_view MICROSOFT_FAMILY_SITE = "https://account.microsoft.com/family";
constexpr std::string_view MINECRAFT_PROFILE_PAGE =
    "https://www.minecraft.net/msaprofile/mygames/editprofile";

// The member `key` of an object when it is a string.
const std::string* string_member(const json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// The user hash sits at the JSON pointer /DisplayClaims/xui/0/uhs.
const std::string* user_hash(const json& body) {
  try {
    // The first xui entry's hash is used. An empty xui array makes at throw as well, which also
    // gives null.
    const json& hash = body.at(json::json_pointer("/DisplayClaims/xui/0/uhs"));
    return hash.is_string() ? hash.get_ptr<const std::string*>() : nullptr;
  } catch (...) {
    return nullptr;  // no such member, or a step that is neither object nor array
  }
}

}  // namespace

std::string xsts_refusal_message(const json& body) {
  if (body.is_object()) {
    auto it = body.find("XErr");
    // Replies parse non-negative integers as unsigned; a body built in code may hold a signed one.
    bool non_negative = it != body.end() && (it->is_number_unsigned() ||
                                             (it->is_number_integer() && it->get<std::int64_t>() >= 0));
    // A missing, negative, non-integer or unlisted XErr gives the general sentence below.
    if (non_negative) {
      switch (it->get<std::uint64_t>()) {
        case 2148916233:
          return fmt::format(
              "This Microsoft account has no Xbox profile. Sign in once at {} to create one, then try again.",
              XBOX_SITE);
        case 2148916235:
          return "Xbox Live is not available in your country or region.";
        case 2148916236:
        case 2148916237:
          return "This account needs adult verification on the Xbox site.";
        case 2148916238:
          return fmt::format(
              "This is a child account. A family organiser must add it to a family group on {} first.",
              MICROSOFT_FAMILY_SITE);
        default:  // 2148916234 among them
          break;
      }
    }
  }
  return "Xbox Live refused this account.";
}

bool owns_minecraft(const json& items) {
  // Any one item named product_minecraft or game_minecraft is enough. An empty array, a non-array,
  // or items without string names give false.
  if (!items.is_array()) return false;
  for (const auto& item : items) {
    const std::string* name = string_member(item, "name");
    if (name && (*name == "product_minecraft" || *name == "game_minecraft")) return true;
  }
  return false;
}

std::optional<std::string> pick_skin_url(const json& profile) {
  if (!profile.is_object()) return std::nullopt;
  auto skins = profile.find("skins");
  if (skins == profile.end() || !skins->is_array() || skins->empty()) return std::nullopt;
  // The first ACTIVE skin wins, else the first skin in any state. With
  // [{state:INACTIVE,url:a},{state:ACTIVE,url:b}] the result is b; with only the first entry it is
  // a. A chosen skin without a string url gives none, and the other skins are not tried.
  const json* chosen = &(*skins)[0];
  for (const auto& skin : *skins) {
    const std::string* state = string_member(skin, "state");
    if (state && *state == "ACTIVE") {
      chosen = &skin;
      break;
    }
  }
  const std::string* url = string_member(*chosen, "url");
  if (!url) return std::nullopt;
  return *url;
}

std::expected<CompletedSignIn, SignInError> complete_sign_in(SignInAgent& agent, const PostJsonFn& post_json,
                                                             const GetWithBearerFn& get_with_bearer,
                                                             const SignInEndpoints& endpoints,
                                                             platform::CredentialStore& store,
                                                             const std::filesystem::path& data_home,
                                                             const MicrosoftTokens& tokens) {
  // A service that answered no, and a reply that lacks what it must hold.
  auto refused = [](std::string text) {
    return std::unexpected(SignInError{SignInError::Kind::Refused, std::move(text)});
  };
  auto missing = [](std::string text) {
    return std::unexpected(SignInError{SignInError::Kind::Failed, std::move(text)});
  };
  // 1. Xbox Live user token.
  json user_request = {
      {"Properties",
       {{"AuthMethod", "RPS"}, {"RpsTicket", "d=" + tokens.access_token}, {"SiteName", XBL_SITE_NAME}}},
      {"RelyingParty", XBL_RELYING_PARTY},
      {"TokenType", "JWT"},
  };
  // The Microsoft access token travels as the RPS ticket with a "d=" prefix. Every non-200 reply
  // gets the same refusal, whatever its body.
  auto user_reply = post_json(agent, endpoints.xbl_auth_host + "/user/authenticate", user_request);
  if (!user_reply) return std::unexpected(std::move(user_reply.error()));
  if (user_reply->status != 200) return refused("Xbox Live refused the sign-in. Try again in a moment.");
  const std::string* user_token = string_member(user_reply->body, "Token");
  if (!user_token) return missing("Xbox Live sent no token.");
  // This user hash is needed again in step 3, next to the XSTS token.
  const std::string* uhs = user_hash(user_reply->body);
  if (!uhs) return missing("Xbox Live sent no user hash.");

  // 2. XSTS token for Minecraft services.
  json xsts_request = {
      {"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", json::array({*user_token})}}},
      {"RelyingParty", MC_RELYING_PARTY},
      {"TokenType", "JWT"},
  };
  auto xsts_reply = post_json(agent, endpoints.xsts_host + "/xsts/authorize", xsts_request);
  if (!xsts_reply) return std::unexpected(std::move(xsts_reply.error()));
  // A non-200 XSTS reply is worded from its XErr code.
  if (xsts_reply->status != 200) return refused(xsts_refusal_message(xsts_reply->body));
  const std::string* xsts_token = string_member(xsts_reply->body, "Token");
  if (!xsts_token) return missing("Xbox Live sent no security token.");

  // 3. Minecraft services login.
  json login_request = {{"identityToken", fmt::format("XBL3.0 x={};{}", *uhs, *xsts_token)}};
  // The identity token joins the step 1 user hash and the step 2 XSTS token as "XBL3.0
  // x=<hash>;<token>".
  auto login_reply =
      post_json(agent, endpoints.mc_services_host + "/authentication/login_with_xbox", login_request);
  if (!login_reply) return std::unexpected(std::move(login_reply.error()));
  // Only a 200 goes on; 403 and 429 get their own refusals, and any other status a general one.
  switch (login_reply->status) {
    case 200:
      break;
    case 403:
      return refused("This app is not approved by Mojang yet, so it cannot sign you in.");
    case 429:
      return refused("Minecraft's servers asked us to wait. Try again in a minute.");
    default:
      return refused("Minecraft's servers refused the sign-in.");
  }
  const std::string* mc_token = string_member(login_reply->body, "access_token");
  if (!mc_token) return missing("Minecraft sent no access token.");
  MinecraftLogin login;
  login.access_token = *mc_token;
  // username is optional; when it is absent, xuid stays as MinecraftLogin leaves it.
  if (const std::string* username = string_member(login_reply->body, "username")) login.xuid = *username;

  // 4. Ownership.
  auto items_reply =
      get_with_bearer(agent, endpoints.mc_services_host + "/entitlements/mcstore", login.access_token);
  if (!items_reply) return std::unexpected(std::move(items_reply.error()));
  if (items_reply->status != 200)
    return refused("Could not check that this account owns Minecraft. Try again.");
  const json& entitlements = items_reply->body;
  // A reply that is no object at all said nothing about the account: a failure, not a refusal.
  if (!entitlements.is_object())
    return missing("Could not check that this account owns Minecraft. Try again.");
  // contains is checked first because the const lookup that follows expects the key to exist. An
  // object with no items, or whose items name no Minecraft product, is a refusal.
  if (!entitlements.contains("items") || !owns_minecraft(entitlements["items"]))
    return refused("This account does not own Minecraft: Java Edition.");

  // 5. Profile.
  auto profile_reply =
      get_with_bearer(agent, endpoints.mc_services_host + "/minecraft/profile", login.access_token);
  if (!profile_reply) return std::unexpected(std::move(profile_reply.error()));
  // A 404 is singled out as an account that owns the game but has no Java profile. Other non-200
  // statuses get a general sentence.
  if (profile_reply->status == 404)
    return refused(fmt::format("This account owns Minecraft but has no Java profile yet. Create one at {}.",
                               MINECRAFT_PROFILE_PAGE));
  if (profile_reply->status != 200)
    return refused("Could not read this account's Minecraft profile. Try again.");
  const std::string* name = string_member(profile_reply->body, "name");
  if (!name) return missing("The profile had no name.");
  const std::string* id = string_member(profile_reply->body, "id");
  if (!id) return missing("The profile had no id.");
  login.name = *name;
  login.id = *id;
  // A profile without a usable skin still signs in, just without a skin.
  login.skin = pick_skin_url(profile_reply->body);

  // 6 and 7. Only now is anything stored.
  CompletedSignIn done{std::move(login), std::nullopt};
  // A refresh token that could not be stored does not fail the sign-in. The login is returned with
  // a warning, so this session can still play.
  if (auto stored = store_refresh_token(store, tokens.refresh_token); !stored)
    done.store_warning = fmt::format(
        "Could not save your sign-in in the system credential store ({}). You will be asked to sign in again "
        "next time.",
        stored.error().text);
  // The profile file only mirrors what the next refresh reads again; losing it is harmless.
  (void)write_account_file(data_home, Account{done.login.name, done.login.id, done.login.skin});
  // The account file write's result is dropped, so only the token store and the login decide the
  // outcome.
  return done;
}

}  // namespace loader::auth
