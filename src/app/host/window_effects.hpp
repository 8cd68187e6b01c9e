// The window's logic meets the real world here: the window host's commands and repaints, the
// system's clock, threads, credential store and processes.
#pragma once

#include <functional>
#include <future>
#include <memory>

#include "app/host/pictures.hpp"
#include "app/host/renderer.hpp"
#include "app/host/window_host.hpp"
#include "app/state/effects.hpp"
#include "app/state/launcher_state.hpp"

namespace loader::app {

// A texture uploaded for the window: the built-in pictures, the account's face.
class HostTexture final : public WindowTexture {
 public:
  explicit HostTexture(host::Texture texture) : texture_(std::move(texture)) {}
  const host::Texture& texture() const { return texture_; }
  void* draw_id() const override { return texture_.imgui_id(); }
  int width() const override { return texture_.width(); }
  int height() const override { return texture_.height(); }

 private:
  host::Texture texture_;
};

// The built-in pictures, decoding (possibly still) on threads of their own.
struct BuiltinPictures {
  std::shared_future<host::RgbaImage> hero;
  std::shared_future<host::ReducedPicture> wordmark;
  // Decoding starts at once; the wordmark is reduced for the desktop's scale once it is told
  // (without one, for scale 1).
  static BuiltinPictures start(std::shared_future<float> desktop_scale = {});
};

// How wide the wordmark is uploaded for a window at `content_scale`: twice its widest drawn
// size in device pixels (a scale below 1 counts as 1), so that it stays sharp on a dense display.
int wordmark_picture_width(float content_scale);

class HostWindowEffects final : public WindowEffects {
 public:
  // `theme` sets the drawing's look on the toolkit's style, once before the first frame.
  HostWindowEffects(host::WindowHost& host, BuiltinPictures pictures, std::function<void()> theme)
      : host_(host), pictures_(std::move(pictures)), theme_(std::move(theme)) {}

  // The threads started before the window's first frame is on screen (the start-up check,
  // the appearance poller, the stored session's read) wait for it: loading libraries and
  // starting processes would otherwise compete with the window for the processor and the
  // process's memory map.
  void first_frame_shown();

  Clock::time_point now() override;
  std::chrono::system_clock::time_point wall_now() override;
  RepaintHandle repaint_handle() override;
  bool start_job(std::function<void(std::stop_token)> body) override;
  std::shared_ptr<platform::CredentialStore> credentials() override;
  bool window_minimised() override;
  bool window_focused() override;
  void minimise_window() override;
  void close_window() override;
  void restore_and_focus_window() override;
  std::expected<std::unique_ptr<RunningGame>, std::string> start_game(
      const std::filesystem::path& home, const game::GameCommand& command) override;
  std::expected<std::filesystem::path, std::string> own_program_path() override;
  std::uint64_t own_process_id() override;
  std::expected<void, std::string> start_program(
      const std::filesystem::path& program, const std::vector<std::string>& args,
      const std::vector<std::pair<std::string, std::string>>& set_env) override;
  std::shared_ptr<WindowTexture> upload_face(std::span<const std::uint8_t> rgba) override;
  std::shared_ptr<WindowTexture> upload_picture(std::string_view name, std::uint32_t width,
                                                std::uint32_t height,
                                                std::span<const std::uint8_t> rgba) override;
  void install_fonts(store::Typeface typeface) override;
  void apply_theme() override;
  // Uploaded with linear filtering; the decoded pixels are let go once uploaded.
  std::shared_ptr<WindowTexture> upload_builtin_picture(std::string_view name) override;

 private:
  // Fitted within the renderer's largest texture side, uploaded with linear filtering.
  std::shared_ptr<WindowTexture> upload_picture_fitted(const host::RgbaImage& image);
  host::WindowHost& host_;
  BuiltinPictures pictures_;
  std::function<void()> theme_;
  std::promise<void> shown_;
  std::shared_future<void> shown_future_ = shown_.get_future().share();
  bool shown_set_ = false;
};

// Where the window's requests go in this build: its services, realm and release key, and
// the live sync against the build's live release service.
WindowConfig built_in_window_config();

// The live sync of the window: the back end's, with the build's Mojang hosts, for a live
// release service (no trailing "/"), a bundle trust and the service's agent options. With
// `mend`, it fetches again the current version's files that differ from the release's.
LiveSyncFn live_sync_for(std::string live_base, store::BundleTrust trust, net::AgentOptions agent = {},
                         bool mend = false);

}  // namespace loader::app
