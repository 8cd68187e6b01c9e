#include <gtest/gtest.h>

#include "app/shell_host.hpp"
#include "auth/service_client.hpp"
#include "build_values/build_values.hpp"

namespace loader {
namespace {

// A build names one live service; the launcher-account service lives on the same host.
TEST(BuildValues, TheAccountServiceComesFromTheLiveBase) {
  const auto services = build_values::service_endpoints();
  EXPECT_EQ(services.account_service_base, auth::account_service_base(services.live_base_url));
  const auto config = app::shell::built_in_shell_config();
  EXPECT_EQ(config.account_service_base, config.live_base + "/accounts/api/app/v1/auth/");
}

}  // namespace
}  // namespace loader
