// The rule every address of the release services passes before any request is made. It is
// our own code rather than libcurl's parser, which accepts far more than the rule allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace loader::net {

struct ParsedAddress {
  bool secure = false;    // https; otherwise http
  std::string authority;  // host, and ":" port when given
  std::string host;       // as written (a bracketed IP literal keeps its brackets)
  std::optional<std::uint16_t> port;
  std::string path;                  // may be empty
  std::optional<std::string> query;  // without the "?"
  std::string text;                  // the whole address as given
};

// The parsed address when `text` passes the rule, else none. Plain http passes only to the
// loopback host (127.0.0.1 or localhost) and only when allow_loopback_http is true.
std::optional<ParsedAddress> check_address(std::string_view text, bool allow_loopback_http);
bool address_is_allowed(std::string_view text, bool allow_loopback_http);

}  // namespace loader::net
