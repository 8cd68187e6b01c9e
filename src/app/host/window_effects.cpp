#include "app/host/window_effects.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "app/state/jobs.hpp"
#include "build_config.hpp"
#include "build_values/build_values.hpp"
#include "build_values/release_key.hpp"
#include "core/hex.hpp"
#include "platform/child_process.hpp"
#include "platform/paths.hpp"
#include "update/live_sync.hpp"

namespace loader::app {

int wordmark_picture_width(float content_scale) {
  const float scale = std::isfinite(content_scale) ? std::max(content_scale, 1.0f) : 1.0f;
  return int(std::ceil(2 * WORDMARK_MAX_DRAWN_WIDTH * scale));
}

BuiltinPictures BuiltinPictures::start(std::shared_future<float> desktop_scale) {
  // Reduced ahead for the desktop's scale, which spares the first frame the upload of the
  // stored picture, up to five times as wide, or its reduction; a window on a screen of
  // another scale takes what it needs of the stored one.
  return {host::decode_builtin_picture_async("hero"),
          host::decode_builtin_picture_reduced_async("wordmark", [desktop_scale] {
            return wordmark_picture_width(desktop_scale.valid() ? desktop_scale.get() : 1.0f);
          })};
}

void HostWindowEffects::install_fonts(store::Typeface typeface) {
  host_.fonts().apply_typeface(typeface);
}

void HostWindowEffects::apply_theme() {
  if (theme_) theme_();
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
}

std::shared_ptr<WindowTexture> HostWindowEffects::upload_builtin_picture(std::string_view name) {
  if (name == "wordmark") {
    if (!pictures_.wordmark.valid()) return nullptr;
    host::RgbaImage made;
    auto texture = upload_picture_fitted(host::picture_at_width(
        pictures_.wordmark.get(), wordmark_picture_width(host_.content_scale()), made));
    pictures_.wordmark = {};
    return texture;
  }
  if (name != "hero" || !pictures_.hero.valid()) return nullptr;
  auto texture = upload_picture_fitted(pictures_.hero.get());
  pictures_.hero = {};
  return texture;
}

std::shared_ptr<WindowTexture> HostWindowEffects::upload_picture_fitted(const host::RgbaImage& image) {
  int max_side = std::max(1, host_.renderer().max_texture_side());
  auto [w, h] = host::fit_within(image.width, image.height, max_side);
  // Uploaded straight from the decoded pixels when they fit: a copy of a picture this
  // size costs more than the upload itself.
  auto texture =
      w == image.width && h == image.height
          ? host_.renderer().create_texture(image, host::TextureFilter::Linear)
          : host_.renderer().create_texture(host::resize_lanczos3(image, w, h), host::TextureFilter::Linear);
  // A device that refuses a picture leaves that picture out; the window still works.
  if (!texture) return nullptr;
  return std::make_shared<HostTexture>(std::move(*texture));
}

WindowEffects::Clock::time_point HostWindowEffects::now() {
  return Clock::now();
}

std::chrono::system_clock::time_point HostWindowEffects::wall_now() {
  return std::chrono::system_clock::now();
}

RepaintHandle HostWindowEffects::repaint_handle() {
  // The signal outlives the window's loop and ignores requests once it closed.
  return [signal = host_.repaint_signal()] { signal->request_from_job(); };
}

bool HostWindowEffects::start_job(std::function<void(std::stop_token)> body) {
  // A window closed before its first frame breaks the promise, which releases the wait too.
  return window_job_runner().start([shown = shown_future_, body = std::move(body)](std::stop_token stop) {
    shown.wait();
    if (!stop.stop_requested()) body(std::move(stop));
  });
}

void HostWindowEffects::first_frame_shown() {
  if (std::exchange(shown_set_, true)) return;
  shown_.set_value();
}

std::shared_ptr<platform::CredentialStore> HostWindowEffects::credentials() {
  // The system store lives for the whole process.
  return std::shared_ptr<platform::CredentialStore>(&platform::system_credential_store(),
                                                    [](platform::CredentialStore*) {});
}

bool HostWindowEffects::window_minimised() {
  return host_.is_minimised();
}
bool HostWindowEffects::window_focused() {
  return host_.has_focus();
}
void HostWindowEffects::minimise_window() {
  host_.minimise();
}
void HostWindowEffects::close_window() {
  host_.close();
}
void HostWindowEffects::restore_and_focus_window() {
  host_.restore();
  host_.focus();
}

namespace {
class HostGame final : public RunningGame {
 public:
  explicit HostGame(game::GameProcess process) : process_(std::move(process)) {}
  game::GamePoll poll() override { return game::poll_game(process_); }

 private:
  game::GameProcess process_;
};
}  // namespace

std::expected<std::unique_ptr<RunningGame>, std::string> HostWindowEffects::start_game(
    const std::filesystem::path& home, const game::GameCommand& command) {
  auto process = game::start_game(home, command);
  if (!process) return std::unexpected(std::move(process.error()));
  return std::make_unique<HostGame>(std::move(*process));
}

std::expected<std::filesystem::path, std::string> HostWindowEffects::own_program_path() {
  auto path = platform::own_program_path();
  if (!path)
    return std::unexpected(
        fmt::format("The launcher could not find its own program ({}).", path.error().message()));
  return *path;
}

std::uint64_t HostWindowEffects::own_process_id() {
  return static_cast<std::uint64_t>(::getpid());
}

std::expected<void, std::string> HostWindowEffects::start_program(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& set_env) {
  auto started = platform::start_detached(program, args, set_env);
  if (!started)
    return std::unexpected(fmt::format("The new launcher could not start ({}).", started.error().message()));
  return {};
}

std::shared_ptr<WindowTexture> HostWindowEffects::upload_face(std::span<const std::uint8_t> rgba) {
  if (rgba.size() != 256) return nullptr;
  host::RgbaImage image{8, 8, std::vector<std::uint8_t>(rgba.begin(), rgba.end())};
  auto texture = host_.renderer().create_texture(image, host::TextureFilter::Nearest);
  if (!texture) return nullptr;
  return std::make_shared<HostTexture>(std::move(*texture));
}

// g++ 12 at -O3 wrongly sees the empty stop token inside the default options as read before it
// is set (in the constructor's unwinding path); the options are fully built here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
LiveSyncFn live_sync_for(std::string live_base, store::BundleTrust trust, net::AgentOptions agent,
                         bool mend) {
  update::LiveSyncOptions options;
  options.mend_current = mend;
  options.agent = std::move(agent);
  options.endpoint = update::make_live_endpoint(live_base);
  options.trust = std::move(trust);
  options.provision.hosts = {std::string(build::MOJANG_META_HOST),
                             std::string(build::MOJANG_LAUNCHER_META_HOST),
                             std::string(build::MOJANG_ASSET_HOST)};
  return
      [options = std::move(options)](const std::filesystem::path& home, bool check_launcher, bool provision,
                                     core::ProgressSink progress, std::stop_token stop) -> LiveSyncOutcome {
        bool launcher_road = false;
        update::LiveSyncOptions run = options;
        run.on_launcher_road = [&launcher_road] { launcher_road = true; };
        auto synced = update::live_sync(home, check_launcher, provision, progress, run, std::move(stop));
        if (!synced) return std::unexpected(LiveSyncFailure{std::move(synced.error()), launcher_road});
        return std::move(*synced);
      };
}
#pragma GCC diagnostic pop

std::shared_ptr<WindowTexture> HostWindowEffects::upload_picture(std::string_view, std::uint32_t width,
                                                                 std::uint32_t height,
                                                                 std::span<const std::uint8_t> rgba) {
  const int side = host_.renderer().max_texture_side();
  if (width == 0 || height == 0 || static_cast<std::int64_t>(width) > side ||
      static_cast<std::int64_t>(height) > side || rgba.size() != std::size_t{width} * height * 4)
    return nullptr;
  host::RgbaImage image{static_cast<int>(width), static_cast<int>(height),
                        std::vector<std::uint8_t>(rgba.begin(), rgba.end())};
  auto texture = host_.renderer().create_texture(image, host::TextureFilter::Nearest);
  if (!texture) return nullptr;
  return std::make_shared<HostTexture>(std::move(*texture));
}

WindowConfig built_in_window_config() {
  auto services = build_values::service_endpoints();
  WindowConfig config;
  config.live_base = services.live_base_url;
  while (config.live_base.ends_with('/')) config.live_base.pop_back();
  config.sign_in_endpoints = services.sign_in;
  config.account_service_base = services.account_service_base;
  config.realm_endpoints = {services.realm_primary, services.realm_alternate};
  config.texture_host = services.texture_host;
  for (std::string_view scheme : {"https://", "http://"})
    if (config.texture_host.starts_with(scheme)) config.texture_host.erase(0, scheme.size());
  while (config.texture_host.ends_with('/')) config.texture_host.pop_back();
  // The same trust as the command line's: a key that does not decode refuses every bundle.
  config.trust = build_values::build_trust();
  config.live_sync = live_sync_for(config.live_base, config.trust);
  // A build without a release key has no release service it can reach: installing the bundle
  // again is what mends its files, and Try again only looks at them once more.
  if (config.trust.kind == store::BundleTrust::Kind::Signed)
    config.live_mend = live_sync_for(config.live_base, config.trust, {}, true);
  return config;
}

}  // namespace loader::app
