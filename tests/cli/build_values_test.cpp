#include <gtest/gtest.h>

#include "app/host/window_effects.hpp"
#include "app/state/cape_actions.hpp"
#include "auth/service_client.hpp"
#include "build_values/build_values.hpp"

namespace loader {
namespace {

// A build names one live service; the launcher-account service lives on the same host.
TEST(BuildValues, TheAccountServiceComesFromTheLiveBase) {
  const auto services = build_values::service_endpoints();
  EXPECT_EQ(services.account_service_base, auth::account_service_base(services.live_base_url));
  const auto config = app::built_in_window_config();
  EXPECT_EQ(config.account_service_base, config.live_base + "/accounts/api/app/v1/auth/");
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

}  // namespace
}  // namespace loader
