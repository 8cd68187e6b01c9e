// The launcher's real window against loopback services, opened as the window tests open it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/host/window_options.hpp"
#include "app/launcher_app.hpp"
#include "app/state/jobs.hpp"
#include "support/http_server.hpp"
#include "support/request_gate.hpp"

namespace loader::app::testing {

inline void require_display() {
  const char* d = std::getenv("DISPLAY");
  ASSERT_TRUE(d != nullptr && *d != '\0') << "the window tests need a display; scripts/test.sh starts Xvfb";
}

// The window's settings against a live release service on 127.0.0.1.
inline WindowConfig live_config(const loader::testing::LoopbackServer& service) {
  WindowConfig config;
  config.live_base = service.base_url();
  config.download_options.trust.ca_pem = service.ca_pem();
  config.live_sync =
      live_sync_for(config.live_base, store::BundleTrust::developer(), config.download_options);
  return config;
}

// A live release service that holds every ask for the release until the test ends, so the
// window's live sync keeps running (Play shows its progress) while the test looks.
struct HeldLiveService {
  HeldLiveService() {
    service.handle("GET", "/latest.json", [gate = gate](const loader::testing::RecordedRequest&) {
      gate->hold();
      return loader::testing::CannedReply{503, {}, {}};
    });
  }
  ~HeldLiveService() { gate->open(); }
  HeldLiveService(const HeldLiveService&) = delete;
  HeldLiveService& operator=(const HeldLiveService&) = delete;

  WindowConfig config() const { return live_config(service); }

  std::shared_ptr<loader::testing::RequestGate> gate = std::make_shared<loader::testing::RequestGate>();
  loader::testing::LoopbackServer service{loader::testing::Tls::On};
};

// Opens the launcher's window with OpenGL on the data folder `home` and runs it with `hooks`
// until it closes; `made` is given the window's application as soon as it is made. A window
// opened in the `background` does not take the focus.
inline std::expected<void, std::string> run_launcher(const std::filesystem::path& home,
                                                     const WindowConfig& config, const host::RunHooks& hooks,
                                                     const std::function<void(LauncherApp&)>& made = {},
                                                     bool background = false) {
  auto create = [&](host::WindowHost& h) -> std::unique_ptr<host::Application> {
    auto app =
        std::make_unique<LauncherApp>(h, store::SettingsStore{home, {}}, BuiltinPictures::start(), config);
    if (made) made(*app);
    return app;
  };
  return host::run_window(launcher_window_options(host::RendererKind::OpenGl, background), create, hooks);
}

}  // namespace loader::app::testing
