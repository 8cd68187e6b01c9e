/*
 * Table tests for address_is_allowed and check_address. They cover which http and https addresses
 * pass with and without loopback http allowed, the inclusive 2048-byte length limit, and the parts
 * that check_address splits out of an accepted address.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/address.hpp"

namespace loader::net {
namespace {

// Each row gives the expected answer for both settings of the loopback flag, so a single table
// covers both modes.
struct AddressCase {
  std::string text;
  bool with_loopback;     // allowed when allow_loopback_http is true
  bool without_loopback;  // allowed when it is false
};

TEST(AddressRule, TableOfAddresses) {
  const AddressCase cases[] = {
      // Plain http only to the two loopback spellings, and only when allowed.
      {"http://127.0.0.1:8080/releases/a.zip?x=1", true, false},
      {"http://LocalHost/latest.json", true, false},
      {"http://localhost:65535", true, false},
      {"http://127.0.0.2/", false, false},
      {"http://127.000.000.001/", false, false},
      {"http://2130706433/", false, false},
      {"http://[::1]:80/", false, false},
      {"http://example.com/", false, false},
      {"http://localhost.example/", false, false},
      // https passes whatever its host.
      {"https://example.com/a/b.zip", true, true},
      {"https://10.0.0.1:8443/x?y=z&w=%2F", true, true},
      {"https://[::1]:443/", true, true},
      {"https://[v1.fe]/", true, true},
      {"https://host", true, true},
      {"https://host:0/", true, true},
      {"https://host/path:with@colon/and;sub=delims!$&'()*+,", true, true},
      // The prefix is case-sensitive and nothing but these two schemes is accepted.
      {"HTTPS://example.com/", false, false},
      {"Http://127.0.0.1/", false, false},
      {"ftp://example.com/", false, false},
      {"https:/example.com/", false, false},
      {"//example.com/", false, false},
      // Authority and port.
      {"https://", false, false},
      {"https:///path", false, false},
      {"https://user@example.com/", false, false},
      {"https://user:pw@example.com/", false, false},
      {"https://example.com:/", false, false},
      {"https://example.com:+443/", false, false},
      {"https://example.com:-1/", false, false},
      {"https://example.com:65536/", false, false},
      {"https://example.com:99999999999999999999/", false, false},
      {"https://example.com:44a/", false, false},
      {"https://:443/", false, false},
      {"https://[::1/", false, false},
      {"https://[::g]/", false, false},
      {"https://[::1]x/", false, false},
      // Characters.
      {"https://example.com/a#frag", false, false},
      {"https://example.com/a b", false, false},
      {"https://example.com/a\\b", false, false},
      {"https://example.com/a\tb", false, false},
      {"https://example.com/\x7f", false, false},
      {"https://example.com/caf\xc3\xa9", false, false},
      {"https://example.com/%zz", false, false},
      {"https://example.com/%4", false, false},
      {"https://example.com/a|b", false, false},
      {"https://example.com/{x}", false, false},
      {"https://exa_mple.com/%41", true, true},
  };
  // Every row is checked twice, once under each flag value.
  for (const auto& c : cases) {
    EXPECT_EQ(address_is_allowed(c.text, true), c.with_loopback) << c.text;
    EXPECT_EQ(address_is_allowed(c.text, false), c.without_loopback) << c.text;
  }
}

TEST(AddressRule, LengthLimitIsInclusive) {
  const std::string prefix = "https://example.com/";
  // Padding after the prefix makes the address exactly 2048 bytes long. That length passes and one
  // more byte fails, so the limit includes 2048.
  const std::string at_limit = prefix + std::string(2048 - prefix.size(), 'a');
  ASSERT_EQ(at_limit.size(), 2048u);
  EXPECT_TRUE(address_is_allowed(at_limit, false));
  EXPECT_FALSE(address_is_allowed(at_limit + "a", false));
}

TEST(AddressRule, ParsedParts) {
  // The authority keeps the port while host drops it, port is parsed as a number, and the path
  // stops at '?' with the rest becoming the query.
  auto a = check_address("http://127.0.0.1:8080/releases/x.zip?sig=1&b=2", true);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->secure);
  EXPECT_EQ(a->authority, "127.0.0.1:8080");
  EXPECT_EQ(a->host, "127.0.0.1");
  EXPECT_EQ(a->port, 8080);
  EXPECT_EQ(a->path, "/releases/x.zip");
  EXPECT_EQ(a->query, "sig=1&b=2");

  // A bracketed IPv6 host keeps its brackets. With no port, port is empty; with no path, path is
  // the empty string; with no '?', there is no query at all, not an empty one.
  auto b = check_address("https://[::1]", false);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->secure);
  EXPECT_EQ(b->host, "[::1]");
  EXPECT_FALSE(b->port);
  EXPECT_EQ(b->path, "");
  EXPECT_FALSE(b->query);
}

}  // namespace
}  // namespace loader::net
