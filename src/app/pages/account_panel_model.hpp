// The launcher-account panel: the requests its buttons send and their labels.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/account_panel.hpp"
#include "auth/service_client.hpp"

namespace loader::app::pages {

// The panel's typed fields, as the primary button reads them.
struct AccountFields {
  const std::string& username;
  const std::string& email;
  const std::string& key;
  std::string& password;
};

struct ServiceCall {
  auth::ServiceMethod method;
  std::string_view path;
  std::optional<nlohmann::json> body;  // an object with sorted keys, or nothing
};

// The request of the mode's primary button. Takes the password out of the form first: the
// field is wiped and empty afterwards whatever comes next.
ServiceCall primary_request(AccountPanelMode mode, AccountFields form);
std::string_view primary_label(AccountPanelMode mode);
enum class DiscordButton : std::uint8_t { Link, StartAgain, Finish, Unlink };
ServiceCall discord_request(DiscordButton button, std::string_view discord_code);
bool finish_linking_enabled(std::string_view discord_code);

}  // namespace loader::app::pages
