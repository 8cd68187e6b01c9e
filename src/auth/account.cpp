#include "auth/account.hpp"

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/remove_tree.hpp"

namespace loader::auth {

namespace fs = std::filesystem;

// Found by argument-dependent lookup from the strict reader.
void describe_json(core::json::RecordSpec<Account>& r);
void describe_json(core::json::RecordSpec<Account>& r) {
  r.name("struct Account")
      .field("name", &Account::name)
      .field("uuid", &Account::uuid)
      .field("skin", &Account::skin);
}

namespace {

// A profile file is a few hundred bytes; anything far larger is not ours.
constexpr std::uint64_t MAX_ACCOUNT_FILE_BYTES = 1 << 20;

}  // namespace

std::optional<std::string> read_refresh_token(platform::CredentialStore& store) {
  auto secret = store.read(CREDENTIAL_SERVICE, REFRESH_TOKEN_USER);
  if (!secret || !*secret) return std::nullopt;
  std::string& token = **secret;
  if (token.empty() || !core::is_valid_utf8(token)) return std::nullopt;
  return std::move(token);
}

std::expected<void, platform::CredentialError> store_refresh_token(platform::CredentialStore& store,
                                                                   std::string_view token) {
  return store.write(CREDENTIAL_SERVICE, REFRESH_TOKEN_USER, token);
}

std::optional<Account> load_account(platform::CredentialStore& store, const fs::path& data_home) {
  return stored_account(store, data_home).value_or(std::nullopt);
}

std::optional<Account> read_account_file(const fs::path& data_home) {
  auto text = core::read_file(data_home / ACCOUNT_FILE, MAX_ACCOUNT_FILE_BYTES);
  if (!text) return std::nullopt;
  auto account = core::json::read_json<Account>(*text);
  if (!account) return std::nullopt;
  return std::move(*account);
}

std::expected<std::optional<Account>, platform::CredentialError> stored_account(
    platform::CredentialStore& store, const fs::path& data_home) {
  auto account = read_account_file(data_home);
  if (!account) return std::nullopt;
  auto secret = store.read(CREDENTIAL_SERVICE, REFRESH_TOKEN_USER);
  if (!secret) return std::unexpected(std::move(secret.error()));
  if (!*secret || (*secret)->empty() || !core::is_valid_utf8(**secret)) return std::nullopt;
  return std::move(*account);
}

std::string account_json(const Account& account) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["name"] = account.name;
  object["uuid"] = account.uuid;
  object["skin"] = account.skin ? nlohmann::ordered_json(*account.skin) : nlohmann::ordered_json(nullptr);
  // The texts come from a parsed JSON reply, so they are valid UTF-8; replace rather than
  // fail should that ever not hold.
  try {
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (...) {
    return "{}";
  }
}

std::expected<void, std::error_code> write_account_file(const fs::path& data_home, const Account& account) {
  if (auto made = platform::make_folders(data_home); !made) return made;
  // A scratch name of its own for every write: the window and the command line may finish
  // a sign-in at the same moment, and a shared one would let them mix their bytes.
  return core::write_file_atomic(data_home / ACCOUNT_FILE, account_json(account));
}

std::expected<SignedOut, std::string> forget_account(platform::CredentialStore& store,
                                                     const fs::path& data_home) {
  // The profile goes only with the token: while the token may still be stored, the profile is
  // what tells the player (and whoami) that a sign-in remains.
  auto removed = store.remove(CREDENTIAL_SERVICE, REFRESH_TOKEN_USER);
  if (!removed && removed.error().kind == platform::CredentialError::Kind::Unavailable)
    return std::unexpected(
        fmt::format("Could not remove your sign-in: the system credential store could not be reached ({}).",
                    removed.error().text));
  if (!removed)
    return std::unexpected(fmt::format("Could not remove your sign-in from the system credential store ({}).",
                                       removed.error().text));
  const fs::path file = data_home / ACCOUNT_FILE;
  std::error_code ec;
  fs::remove(file, ec);
  // A read-only data home refuses even the removal of a file that is not there: nothing was
  // stored, so nothing failed.
  if (std::error_code look; ec && fs::symlink_status(file, look).type() == fs::file_type::not_found)
    ec.clear();
  if (ec)
    return SignedOut{
        fmt::format("Could not remove the stored account {} ({}); without the sign-in it no "
                    "longer counts.",
                    file.string(), ec.message())};
  return SignedOut{};
}

}  // namespace loader::auth
