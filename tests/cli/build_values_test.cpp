#include <gtest/gtest.h>

#include "app/host/window_effects.hpp"
#include "app/state/cape_actions.hpp"
#include "auth/service_client.hpp"
#include "build_values/build_values.hpp"
#include "build_values/release_key.hpp"
#include "core/ed25519.hpp"
#include "core/hex.hpp"

namespace loader {
namespace {

// A build names one live service; the launcher-account service lives on the same host.
TEST(BuildValues, TheAccountServiceComesFromTheLiveBase) {
  const auto services = build_values::service_endpoints();
  EXPECT_EQ(services.account_service_base, auth::account_service_base(services.live_base_url));
  const auto config = app::built_in_window_config();
  EXPECT_EQ(config.account_service_base, config.live_base + "/accounts/api/app/v1/auth/");
}

// A developer build (no release key, as the tests' own) never offers to fetch damaged files again:
// it has no release service to fetch them from.
TEST(BuildValues, ADeveloperBuildDoesNotMendFromTheReleaseService) {
  const auto config = app::built_in_window_config();
  ASSERT_EQ(config.trust.kind, store::BundleTrust::Kind::Developer);
  EXPECT_TRUE(config.live_sync);
  EXPECT_FALSE(config.live_mend);
}

// The window's catalogue downloads take the build's texture host as an https address: the
// download refuses any other, so a host without its scheme failed every cape before any request.
TEST(BuildValues, TheWindowsCatalogueDownloadsGoToTheTextureHostOverHttps) {
  const auto settings = app::catalogue_download_settings(app::built_in_window_config());
  std::string expected(build_values::service_endpoints().texture_host);
  while (expected.ends_with('/')) expected.pop_back();
  EXPECT_EQ(settings.texture_host, expected);
  EXPECT_TRUE(settings.texture_host.starts_with("https://"));
}

// A launcher is built with one release key: a game signed with it is taken, one signed with any
// other key is not, and text that is not one key (two joined by a comma, say) verifies nothing.
TEST(BuildValues, ALauncherTakesOnlyAGameSignedWithItsOneKey) {
  const std::string manifest = R"({"version":"1.0.0"})";
  std::vector<std::string> keys;
  std::vector<std::string> signatures;
  for (std::uint8_t i = 1; i <= 2; ++i) {
    core::Ed25519Seed seed{};
    seed.fill(i);
    const auto key = core::ed25519_public_key(seed);
    const auto sig = core::ed25519_sign(seed, manifest);
    keys.push_back(core::hex_encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())));
    signatures.push_back(
        core::hex_encode(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size())));
  }
  const store::BundleTrust trust = build_values::trust_of_key(keys[0]);
  ASSERT_EQ(trust.kind, store::BundleTrust::Kind::Signed);
  EXPECT_TRUE(store::check_manifest_signature(trust, manifest, signatures[0]));
  auto other = store::check_manifest_signature(trust, manifest, signatures[1]);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, store::BundleError::Kind::BadSignature);

  const store::BundleTrust listed = build_values::trust_of_key(keys[0] + "," + keys[1]);
  ASSERT_EQ(listed.kind, store::BundleTrust::Kind::Signed);
  for (const std::string& signature : signatures)
    EXPECT_FALSE(store::check_manifest_signature(listed, manifest, signature));
  EXPECT_EQ(build_values::trust_of_key("").kind, store::BundleTrust::Kind::Developer);

  // The build's own value is one key or none.
  const std::string_view built = build_values::release_pubkey_hex();
  EXPECT_TRUE(built.empty() || (built.size() == 64 && core::hex_decode(built))) << built;
}

}  // namespace
}  // namespace loader
