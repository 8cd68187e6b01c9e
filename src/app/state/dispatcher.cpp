#include "app/state/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/state/cape_actions.hpp"
#include "app/state/file_dialogs.hpp"
#include "app/state/installed_state.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/links.hpp"
#include "app/state/overloaded.hpp"
#include "auth/account.hpp"
#include "game/game_process.hpp"
#include "game/readiness.hpp"
#include "game/vantide.hpp"
#include "game/worlds.hpp"

namespace loader::app {

namespace {

// Realm play when the realm has an address, else solo play without a world.
PlayTarget default_target(const LauncherState& state) {
  if (state.play.realm_endpoint) return play_target::Realm{*state.play.realm_endpoint};
  return play_target::Solo{};
}

// A job looks whether the chosen folder holds Vantide's game files; the answer is
// VantideFolderLooked.
void look_at_vantide_folder(LauncherState& state, std::vector<std::filesystem::path> chosen) {
  state.start_job(show_as_notice, [folder = std::move(chosen.front())](const JobLink& link) {
    bool holds_files = game::holds_vantide_files(folder);
    post_and_repaint(link, message::VantideFolderLooked{folder, holds_files});
  });
}

// Asks for the folder holding Vantide's game files.
void choose_vantide_folder(LauncherState& state) {
  // Vantide's launcher's own folder, where it is there (the dialog's job leaves out a start
  // folder that is not).
  std::optional<std::filesystem::path> start;
  if (const auto& data = state.config().environment.user_data_folder) start = *data / "vantide-launcher";
  ask_for_paths(state,
                {.kind = FileDialogRequest::Kind::Folder,
                 .title = "Choose the folder with Vantide's game files (the one holding 'versions')",
                 .start = std::move(start)},
                look_at_vantide_folder);
}

void run_status_button(LauncherState& state, double input_time, game::PlayButtonKind kind, bool may_retry) {
  using Kind = game::PlayButtonKind;
  switch (kind) {
    case Kind::TryAgain: {
      if (state.updates.live_updates) {
        try_again(state);
        return;
      }
      if (!may_retry) return;
      state.status_error.reset();
      // The held snapshot without the error says what the button does now; the files are read
      // again on a job.
      state.refresh_derived_status();
      state.refresh_installed_state();
      auto next = state.play.play_button_state.kind;
      if (next != Kind::TryAgain) run_status_button(state, input_time, next, false);
      return;
    }
    case Kind::None:
      return;
    case Kind::FindVantide:
      choose_vantide_folder(state);
      return;
    case Kind::Prepare:
      start_prepare(state);
      return;
    case Kind::SignIn:
      start_sign_in(state);
      return;
    case Kind::ChooseName:
      run_action(state, input_time, action::ChangeName{});
      return;
    case Kind::Play:
      state.play_flow.request(state, {default_target(state)});
      return;
    case Kind::FreeUpSpace:
      open_folder_on_job(state, state.data_home());
      state.push_notice(NoticeKind::Warning, "Free up space on that drive, then try again.");
      return;
  }
}

void play_world(LauncherState& state, const std::string& world) {
  // The world's folder is looked for by the play job; without it the default play starts.
  PlayTarget target =
      game::is_world_folder_name(world) ? PlayTarget{play_target::World{world}} : default_target(state);
  state.play_flow.request(state, {std::move(target), default_target(state)});
}

void show_page(LauncherState& state, double input_time, Page page) {
  if (page == state.page) return;
  state.page = page;
  // A retirement's outcome was told as it came; the page shows it again without telling it.
  state.fields.characters.tell_retirement = false;
  state.page_switched_at = input_time;
  state.refresh_installed_state();
  if (page == Page::Settings) start_storage_measure(state);
}

// The credential store is changed on the keyring writer: a locked keyring must not hold up the
// window, nor let a later keyring change overtake this one.
void sign_out(LauncherState& state) {
  state.change_keyring(
      {"The sign-out could not remove your stored sign-in",
       [credentials = state.effects().credentials(), home = state.data_home()](const JobLink& link) {
         post_and_repaint(link, message::SignedOut{auth::forget_account(*credentials, home)});
       }});
}

// The log is read on a job; the dialog opens, or the clipboard fills, when it comes.
void read_log(LauncherState& state, bool copy) {
  state.start_job(show_as_notice, [home = state.data_home(), copy](const JobLink& link) {
    post_and_repaint(link, message::LogRead{game::redacted_log_tail(home), copy});
  });
}

void install_bundle(LauncherState& state) {
  // No folder is asked for while the install could not start.
  if (state.job_progress || state.game_running()) {
    state.push_notice(NoticeKind::Information, std::string(BUSY_NOTICE));
    return;
  }
  // The change declines, as here, when another job or a game has started while the dialog was open.
  ask_for_paths(
      state,
      {.kind = FileDialogRequest::Kind::Folder, .title = "Choose a game bundle folder (with manifest.json)"},
      [](LauncherState& state, std::vector<std::filesystem::path> chosen) {
        start_version_change(state, VersionChange::Install, std::move(chosen.front()));
      });
}

void show_release_notes(LauncherState& state) {
  if (auto* downloaded = std::get_if<update_state::Downloaded>(&state.updates.update_state)) {
    state.modal = modal::ReleaseNotes{downloaded->version, downloaded->notes};
    return;
  }
  state.modal = modal::ReleaseNotes{state.play.status.installed.value_or(""),
                                    release_notes_or_default(state.updates.release_notes)};
}

void save_settings_action(LauncherState& state, store::Settings settings) {
  store::Settings clamped = std::move(settings);
  clamped.render_distance = std::clamp<std::uint32_t>(clamped.render_distance, 2, 32);
  clamped.window_width = std::clamp<std::uint32_t>(clamped.window_width, 640, 7680);
  clamped.window_height = std::clamp<std::uint32_t>(clamped.window_height, 360, 4320);
  state.store.settings = std::move(clamped);
  state.save_settings({SettingsSaveReason::Kind::Settings});
}

void save_name(LauncherState& state, std::string name) {
  if (!store::is_valid_player_name(name)) return;
  state.store.settings.player_name = name;
  // The player is told once the name is in the file.
  state.save_settings({SettingsSaveReason::Kind::Name, std::move(name)});
  state.modal.reset();
  state.refresh_installed_state();
}

void switch_account_form(LauncherState& state, AccountPanelMode mode) {
  AccountPanelState& panel = state.accounts.account_panel_state;
  panel.mode = mode;
  clear_account_form(panel, state.fields.account_form);
}

// The roster changes run on jobs under the roster lock, on the roster as it is on disk; what
// they ask for next (a play) runs once they have.
void run_character_action(LauncherState& state, CharacterAction action) {
  namespace ca = character_action;
  const std::filesystem::path home = state.data_home();
  using Next = std::optional<Action>;
  std::visit(
      Overloaded{
          [&](ca::Use& a) {
            state.change_roster([home, id = std::move(a.id)](RosterView& view) -> Next {
              use_character(view, id, home);
              return std::nullopt;
            });
          },
          [&](ca::Play& a) {
            state.change_roster([home, id = std::move(a.id)](RosterView& view) -> Next {
              use_character(view, id, home);
              return action::PlayRealmOrSolo{};
            });
          },
          [&](ca::ApplyCape& a) {
            state.change_roster([home, id = std::move(a.id)](RosterView& view) -> Next {
              apply_current_cape(view, id, home);
              return std::nullopt;
            });
          },
          [&](ca::Retire& a) {
            retirement_confirmed(state.fields.characters, a.id);
            auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                state.effects().wall_now().time_since_epoch());
            state.change_roster([home, id = std::move(a.id),
                                 now_ms = static_cast<std::uint64_t>(now.count())](RosterView& view) -> Next {
              // The realm confirms a retirement when the character is played there.
              if (auto realm = permanently_retire(view, id, home, now_ms))
                return action::Play{std::move(*realm)};
              return std::nullopt;
            });
          },
      },
      action);
}

void close_modal(LauncherState& state) {
  if (!state.modal) return;
  // The sign-in job stops at its next look at the flag it shares with its dialog.
  if (auto* sign_in = std::get_if<modal::MicrosoftSignIn>(&*state.modal)) sign_in->cancel->request_stop();
  state.modal.reset();
}

}  // namespace

void apply_message(LauncherState& state, message::VantideFolderLooked& m) {
  if (m.holds_files) {
    state.store.settings.files_dir = std::move(m.folder);
    state.push_notice(NoticeKind::Success, fmt::format("Found Vantide's {} files.", game::GAME_VERSION));
    state.save_settings({SettingsSaveReason::Kind::Choice});
  } else {
    state.push_notice(NoticeKind::Warning,
                      fmt::format("That folder does not hold Vantide's {} files.", game::GAME_VERSION));
  }
  state.refresh_installed_state();
}

void run_action(LauncherState& state, double input_time, Action action) {
  std::visit(Overloaded{
                 [&](action::OpenAccount&) { state.modal = modal::Account{}; },
                 [&](action::StatusButton& a) { run_status_button(state, input_time, a.kind, true); },
                 [&](action::Play& a) { play_world(state, a.world); },
                 [&](action::PlayRealmOrSolo&) { state.play_flow.request(state, {default_target(state)}); },
                 [&](action::ShowPage& a) { show_page(state, input_time, a.page); },
                 [&](action::SignIn&) { start_sign_in(state); },
                 [&](action::SignOut&) { sign_out(state); },
                 [&](action::ChooseGameFiles&) { choose_vantide_folder(state); },
                 [&](action::InstallBundle&) { install_bundle(state); },
                 [&](action::OpenFolder& a) { open_folder_on_job(state, a.folder); },
                 [&](action::OpenLink& a) { open_link_on_job(state, std::move(a.url)); },
                 [&](action::CopyLog&) { read_log(state, true); },
                 [&](action::ViewLog&) { read_log(state, false); },
                 [&](action::RollBack&) { start_version_change(state, VersionChange::RollBack); },
                 [&](action::ApplyUpdate&) { start_version_change(state, VersionChange::Apply); },
                 [&](action::CheckForUpdate&) { check_for_update(state); },
                 [&](action::ShowReleaseNotes&) { show_release_notes(state); },
                 [&](action::CheckFiles&) { check_files(state); },
                 [&](action::PrepareAgain&) { start_prepare(state); },
                 [&](action::MeasureStorage&) { start_storage_measure(state, true); },
                 [&](action::SaveSettings& a) { save_settings_action(state, std::move(a.settings)); },
                 [&](action::Skin& a) { run_skin_action(state, std::move(a.action)); },
                 [&](action::Cape& a) {
                   if (a.action) run_cape_action(state, *a.action);
                 },
                 [&](action::AskRealm&) {
                   state.play.realm_asked_at.reset();
                   ask_realm_if_due(state);
                 },
                 [&](action::ChangeName&) {
                   state.modal = modal::PlayerName{state.store.settings.player_name.value_or("")};
                 },
                 [&](action::SaveName& a) { save_name(state, std::move(a.name)); },
                 [&](action::CloseModal&) { close_modal(state); },
                 [&](action::CopyText& a) { state.desktop().set_clipboard_text(a.text); },
                 [&](action::FileChosen& a) { file_chosen(state, std::move(a.paths)); },
                 [&](action::AccountRequest& a) {
                   start_service_request(state, a.method, std::move(a.path), std::move(a.body));
                 },
                 [&](action::AccountForm& a) { switch_account_form(state, a.mode); },
                 [&](action::Chooser& a) { take_chooser_step(state, std::move(a.step)); },
                 [&](action::Wardrobe& a) { apply_wardrobe_edit(state.wardrobe, std::move(a.edit)); },
                 [&](action::ShowPictures& a) { load_pictures(state, a.pictures); },
                 [&](action::Character& a) { run_character_action(state, std::move(a.action)); },
             },
             action);
}

void run_actions(LauncherState& state, double input_time) {
  auto queue = std::exchange(state.actions, {});
  for (auto& action : queue) run_action(state, input_time, std::move(action));
}

void apply_message(LauncherState& state, message::LogRead& m) {
  if (!m.copy) {
    state.modal = modal::GameLog{std::move(m.text)};
    return;
  }
  state.desktop().set_clipboard_text(m.text);
  state.push_notice(NoticeKind::Information, "Log copied. Tokens and your user name are removed.");
}

void apply_message(LauncherState& state, message::SignedOut& m) {
  if (!m.outcome) {
    state.push_notice(NoticeKind::Error, std::move(m.outcome.error()));
  } else {
    state.push_notice(NoticeKind::Information, "Signed out.");
    if (m.outcome->warning) state.push_notice(NoticeKind::Warning, std::move(*m.outcome->warning));
  }
  state.refresh_installed_state();
}

}  // namespace loader::app
