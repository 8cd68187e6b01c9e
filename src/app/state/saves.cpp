#include "app/state/saves.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "app/state/launcher_state.hpp"

namespace loader::app {

LatestWrite<SettingsWrite> settings_writer(store::Settings saved) {
  // The file as the window last read it (each write reads it again under its lock): only the
  // writer touches it, one write at a time. Comparing with the copy asked for instead would
  // take a member changed elsewhere meanwhile for a change of the window's own. A failed write
  // leaves it, so the next write carries that one's changes too.
  auto base = std::make_shared<store::Settings>(std::move(saved));
  return LatestWrite<SettingsWrite>(
      [base](SettingsWrite write, const JobLink& link) {
        store::SettingsStore copy{std::move(write.data_home), write.settings, *base};
        message::SettingsSaved answer{std::unexpected(std::error_code{}), write.settings,
                                      std::move(write.reasons), write.generation};
        if (auto saved = store::save_settings_changes(copy)) {
          *base = copy.saved;
          answer.outcome = std::move(copy.saved);
        } else {
          answer.outcome = std::unexpected(saved.error());
        }
        post_and_repaint(link, std::move(answer));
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
      [](HistoryWrite write, const JobLink&) { save_history(write.data_home, write.history); });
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
