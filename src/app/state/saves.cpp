#include "app/state/saves.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "app/state/launcher_state.hpp"

namespace loader::app {

LatestWrite<SettingsWrite> settings_writer() {
  // The file as the window expects it after the writer's last write (the copy that write laid
  // over it, or after a failure the copy it compared with), and that write's number. A write
  // asked for before the window took in that write's answer compares with it; one asked for
  // afterwards with the copy the window read back. Comparing with the file as the last write
  // found it instead would take the window's stale copy of a member changed elsewhere for a
  // change of the window's own; comparing with the copy read before that write would miss the
  // player's going back on what it wrote.
  struct LastWrite {
    store::Settings expected;
    std::uint64_t generation = 0;
  };
  auto last = std::make_shared<std::optional<LastWrite>>();
  return LatestWrite<SettingsWrite>(
      [last](SettingsWrite write, const JobLink& link) {
        const bool behind = *last && write.answered < (*last)->generation;
        store::Settings base = behind ? (*last)->expected : std::move(write.base);
        store::SettingsStore copy{std::move(write.data_home), write.settings, base};
        message::SettingsSaved answer{std::unexpected(std::error_code{}), write.settings,
                                      std::move(write.reasons), write.generation};
        std::optional<std::string> failure;
        if (auto saved = store::save_settings_changes(copy)) {
          *last = LastWrite{write.settings, write.generation};
          answer.outcome = std::move(copy.saved);
        } else {
          *last = LastWrite{std::move(base), write.generation};
          answer.outcome = std::unexpected(saved.error());
          failure = saved.error().message();
        }
        post_and_repaint(link, std::move(answer));
        return failure;
      },
      [](SettingsWrite& waiting, SettingsWrite newer) {
        auto reasons = std::move(waiting.reasons);
        for (auto& reason : newer.reasons)
          if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end())
            reasons.push_back(std::move(reason));
        waiting = std::move(newer);
        waiting.reasons = std::move(reasons);
      });
}

LatestWrite<HistoryWrite> history_writer() {
  return LatestWrite<HistoryWrite>(
      [](HistoryWrite write, const JobLink&) -> std::optional<std::string> {
        auto saved = game::save_finished_games(write.data_home, write.games);
        if (!saved) return saved.error().message();
        return std::nullopt;
      },
      [](HistoryWrite& waiting, HistoryWrite newer) {
        waiting.games.insert(waiting.games.end(), newer.games.begin(), newer.games.end());
      });
}

void apply_message(LauncherState& state, message::SettingsSaved& m) {
  SettingsSaves& saves = state.settings_saves;
  saves.answered = std::max(saves.answered, m.generation);
  if (m.outcome) {
    store::Settings held = *m.outcome;
    store::take_settings_changes(held, m.asked, state.store.settings);
    state.store.settings = std::move(held);
    state.store.saved = std::move(*m.outcome);
    saves.auto_save_failed = false;
  }
  std::vector<std::string> told;
  auto tell = [&](NoticeKind kind, std::string text) {
    // Saves folded into one write fail with one sentence, told once.
    if (std::find(told.begin(), told.end(), text) != told.end()) return;
    told.push_back(text);
    state.push_notice(kind, std::move(text));
  };
  using Kind = SettingsSaveReason::Kind;
  for (const auto& reason : m.reasons) {
    if (m.outcome) {
      if (reason.kind == Kind::Name) tell(NoticeKind::Success, fmt::format("You play as {}.", reason.name));
      continue;
    }
    const std::string why = m.outcome.error().message();
    switch (reason.kind) {
      case Kind::Settings:
        tell(NoticeKind::Error, fmt::format("Settings could not be saved: {}", why));
        break;
      case Kind::Choice:
        // The choice stays in effect for this run; the player is told it will not last.
        tell(NoticeKind::Warning, fmt::format("Settings could not be saved: {}", why));
        break;
      case Kind::Name:
        tell(NoticeKind::Error, fmt::format("The name could not be saved: {}", why));
        break;
      case Kind::Auto:
        if (!std::exchange(saves.auto_save_failed, true))
          tell(NoticeKind::Warning, fmt::format("Settings could not be saved: {}", why));
        break;
    }
  }
}

}  // namespace loader::app
