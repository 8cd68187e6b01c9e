/*
 * Runs window actions on the GUI thread. run_actions swaps the queue out before running it, so
 * actions queued meanwhile wait for the next call. ShowPage ignores the current page and values
 * above 4. SaveSettings clamps three settings, then reports a failed save as an error notice.
 */
#include "app/shell/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace loader::app::shell {

void run_action(LauncherState& state, double now, Action action) {
  std::visit(
      [&](auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, action::ShowPage>) {
          if (a.page == state.page || static_cast<std::uint8_t>(a.page) > 4) return;
          state.page = a.page;
          state.page_shown_at = now;
        } else if constexpr (std::is_same_v<T, action::SaveSettings>) {
          store::Settings& s = state.store.settings;
          // The settings are clamped before they are saved; for example, a render distance of 40
          // is stored as 32, and a window width of 100 is stored as 640.
          s.render_distance = std::clamp<std::uint32_t>(s.render_distance, 2, 32);
          s.window_width = std::clamp<std::uint32_t>(s.window_width, 640, 7680);
          s.window_height = std::clamp<std::uint32_t>(s.window_height, 360, 4320);
          // Only what the window changed: a name set from the command line meanwhile stays.
          if (auto saved = store::save_settings_changes(state.store); !saved)
            state.push_notice(NoticeKind::Error,
                              fmt::format("Settings could not be saved: {}", saved.error().message()));
        }
      },
      action);
}

void run_actions(LauncherState& state, double now) {
  ActionList queue = std::exchange(state.actions, {});
  for (Action& a : queue) run_action(state, now, std::move(a));
}

}  // namespace loader::app::shell
