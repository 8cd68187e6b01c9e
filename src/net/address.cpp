/*
 * Checks an http or https address against a strict subset of URI syntax and splits it into its
 * parts. check_address first bounds the length and the byte range, then takes the scheme prefix,
 * the authority up to the first "/" or "?", the host (a bracketed literal or plain text), an
 * optional port, the path and the query, each tested by the small character-class helpers below.
 * Plain http passes only to a loopback host, and only when the caller allows it.
 * address_is_allowed reports whether check_address produced a result.
 */
#include "net/address.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace loader::net {

namespace {

// Longer text is refused before any other test, which bounds the scanning and the copies made
// below.
constexpr std::size_t MAX_ADDRESS_BYTES = 2048;

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_unreserved(char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool is_sub_delim(char c) {
  // The '\0' test is needed because strchr matches the string's own terminator, which would
  // otherwise make NUL a sub-delimiter.
  return c != '\0' && std::strchr("!$&'()*+,;=", c) != nullptr;
}

// Every character is one of `extra`, unreserved, a sub-delimiter, or part of "%" HEX HEX.
bool is_uri_text(std::string_view s, std::string_view extra) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // A "%" needs two hex digits after it: "%2F" passes and both digits are skipped, while a
      // trailing "%2" fails.
      if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) return false;
      i += 2;
      continue;
    }
    if (is_unreserved(c) || is_sub_delim(c) || extra.find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

// IP-literal = "[" ( IPv6address / IPvFuture ) "]"
bool is_ip_literal(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  const std::string_view inner = host.substr(1, host.size() - 2);
  // IPvFuture is "v", one or more hex digits, a dot, then at least one unreserved, sub-delimiter
  // or ":" character: "[v1.x]" passes, while "[v.x]" and "[v1.]" fail.
  if (inner.front() == 'v' || inner.front() == 'V') {
    const auto dot = inner.find('.');
    if (dot == std::string_view::npos || dot == 1 || dot + 1 == inner.size()) return false;
    for (char c : inner.substr(1, dot - 1)) {
      if (!is_hex(c)) return false;
    }
    for (char c : inner.substr(dot + 1)) {
      if (!is_unreserved(c) && !is_sub_delim(c) && c != ':') return false;
    }
    return true;
  }
  // 45 characters bounds the text handed to inet_pton, which alone judges whether the IPv6 form is
  // valid.
  if (inner.size() > 45) return false;
  unsigned char buf[16];
  return ::inet_pton(AF_INET6, std::string(inner).c_str(), buf) == 1;
}

bool is_loopback_host(std::string_view host) {
  if (host == "127.0.0.1") return true;
  constexpr std::string_view name = "localhost";
  if (host.size() != name.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<ParsedAddress> check_address(std::string_view text, bool allow_loopback_http) {
  if (text.size() > MAX_ADDRESS_BYTES) return std::nullopt;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Only printable ASCII other than space passes, so whitespace, control bytes and non-ASCII
    // bytes are refused; "#" (a fragment) and "\" are refused outright.
    if (c < 33 || c > 126 || c == '#' || c == '\\') return std::nullopt;
  }

  ParsedAddress out;
  std::string_view rest;
  if (text.starts_with("https://")) {
    out.secure = true;
    rest = text.substr(8);
  } else if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else {
    return std::nullopt;
  }

  // http-URI = scheme "://" authority path-abempty [ "?" query ]
  const auto authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // Any "@" is refused, so no user information can stand in front of the host.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host;
  std::string_view after_host;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    if (!is_ip_literal(host)) return std::nullopt;
    after_host = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    // Without brackets the host ends at the first ":". In "h:1:2" the port text is ":1:2", which
    // then fails on its second ":".
    host = authority.substr(0, colon);
    // IPv4 addresses are a subset of reg-name, so one test covers both.
    if (!is_uri_text(host, "")) return std::nullopt;
    after_host = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
  }
  // An http(s) address must name a host.
  if (host.empty()) return std::nullopt;
  if (!after_host.empty()) {
    // A bare ":" with no digits after it is refused.
    if (after_host.front() != ':' || after_host.size() == 1) return std::nullopt;
    std::uint32_t port = 0;
    for (char c : after_host.substr(1)) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // The limit is tested after every digit, so the value never overflows: "08080" passes as
      // 8080, and "65536" fails.
      if (port > 65535) return std::nullopt;
    }
    out.port = static_cast<std::uint16_t>(port);
  }

  const auto q = tail.find('?');
  const std::string_view path = tail.substr(0, q);
  // The path may also hold ":", "@" and "/"; the query may additionally hold "?".
  if (!is_uri_text(path, ":@/")) return std::nullopt;
  if (q != std::string_view::npos) {
    const std::string_view query = tail.substr(q + 1);
    if (!is_uri_text(query, ":@/?")) return std::nullopt;
    out.query = std::string(query);
  }

  // Every syntax check has passed by this point. An http address is still refused unless loopback
  // http is allowed and the host is loopback.
  if (!out.secure && !(allow_loopback_http && is_loopback_host(host))) return std::nullopt;

  out.authority = std::string(authority);
  out.host = std::string(host);
  out.path = std::string(path);
  out.text = std::string(text);
  return out;
}

bool address_is_allowed(std::string_view text, bool allow_loopback_http) {
  return check_address(text, allow_loopback_http).has_value();
}

}  // namespace loader::net
