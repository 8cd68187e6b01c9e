/*
 * Gives a `WindowEffects` for running without a window. It uses real clocks and a do-nothing
 * repaint, refuses jobs and program starts, and keeps credentials in memory.
 */
#include "app/state/effects.hpp"

namespace loader::app {

namespace {

class QuietEffects final : public WindowEffects {
 public:
  Clock::time_point now() override { return Clock::now(); }
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
  RepaintHandle repaint_handle() override {
    return [] {};
  }
  // The body never runs, and false tells callers that no thread could be had.
  bool start_job(std::function<void(std::stop_token)>) override { return false; }
  std::shared_ptr<platform::CredentialStore> credentials() override { return credentials_; }
  bool window_minimised() override { return false; }
  bool window_focused() override { return true; }
  void minimise_window() override {}
  void close_window() override {}
  std::expected<std::filesystem::path, std::string> own_program_path() override {
    return std::unexpected("There is no program here.");
  }
  // Zero stands for no process.
  std::uint64_t own_process_id() override { return 0; }
  std::expected<void, std::string> start_program(
      const std::filesystem::path&, const std::vector<std::string>&,
      const std::vector<std::pair<std::string, std::string>>&) override {
    return std::unexpected("No program can be started here.");
  }
  std::shared_ptr<WindowTexture> upload_face(std::span<const std::uint8_t>) override { return nullptr; }

 private:
  // Each instance owns its own empty store, handed out shared so holders may outlive the effects.
  std::shared_ptr<platform::MemoryCredentialStore> credentials_ =
      std::make_shared<platform::MemoryCredentialStore>();
};

}  // namespace

std::shared_ptr<WindowEffects> quiet_window_effects() {
  return std::make_shared<QuietEffects>();
}

}  // namespace loader::app
