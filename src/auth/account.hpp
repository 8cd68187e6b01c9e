// The signed-in player, remembered between runs: the Microsoft refresh token in the
// credential store and the Minecraft profile in account.json in the data home. The profile
// counts only while a refresh token is stored. No access token is ever stored.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"

namespace loader::auth {

inline constexpr std::string_view CREDENTIAL_SERVICE = "Revovavoviv";
inline constexpr std::string_view REFRESH_TOKEN_USER = "refresh-token";
inline constexpr std::string_view ACCOUNT_FILE = "account.json";

struct Account {
  std::string name;
  std::string uuid;
  std::optional<std::string> skin;
  friend bool operator==(const Account&, const Account&) = default;
};

// The stored refresh token; none on any failure, and for an empty or non-UTF-8 secret.
std::optional<std::string> read_refresh_token(platform::CredentialStore& store);
// Replaces the stored refresh token.
std::expected<void, platform::CredentialError> store_refresh_token(platform::CredentialStore& store,
                                                                   std::string_view token);

// The profile, when a refresh token is stored and account.json reads cleanly.
std::optional<Account> load_account(platform::CredentialStore& store, const std::filesystem::path& data_home);
// The same, with the store's failure when it could not say whether a token is stored (a store
// that cannot be reached is not one that holds nothing). Without a profile file the store is
// not asked: there is nothing it could confirm.
std::expected<std::optional<Account>, platform::CredentialError> stored_account(
    platform::CredentialStore& store, const std::filesystem::path& data_home);

// The profile in account.json alone, whether or not a refresh token stands behind it.
std::optional<Account> read_account_file(const std::filesystem::path& data_home);

// Compact {"name":..,"uuid":..,"skin":..}; skin null when there is none.
std::string account_json(const Account& account);
// Creates the data home when missing and writes account.json through a temporary sibling.
std::expected<void, std::error_code> write_account_file(const std::filesystem::path& data_home,
                                                        const Account& account);

// A finished sign-out. account.json no longer counts once the token is gone, so a file that
// could not be removed does not undo the sign-out: it only earns a warning.
struct SignedOut {
  std::optional<std::string> warning;
};

// Removes the stored refresh token and account.json. A token or file that is not there is
// not a failure. A token that could not be removed, or a store that could not be reached (it
// may still hold one), is a failure sentence, and account.json is removed all the same.
std::expected<SignedOut, std::string> forget_account(platform::CredentialStore& store,
                                                     const std::filesystem::path& data_home);

}  // namespace loader::auth
