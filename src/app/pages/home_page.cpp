/*
 * Draws the Home card's body and the realm card with Dear ImGui. home_view_of gathers the launcher
 * state into a FailureSource and asks choose_home_view which view to show, and show_home_body
 * draws that view. Buttons never act directly: each pushes an action onto the ActionList for the
 * caller to carry out. busy() disables the buttons for installing, rolling back and playing while
 * a job, a play start or the game is under way. Every PushID, PushFont and push of style or width
 * is popped in reverse order before the function returns, so ImGui's stacks stay balanced.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/drawing/accessibility.hpp"
#include "app/host/fonts.hpp"
#include "app/pages/home_model.hpp"
#include "app/pages/page_widgets.hpp"
#include "app/pages/pages.hpp"
#include "app/pages/realm_card_model.hpp"
#include "app/pages/status_panel_model.hpp"
#include "app/state/installed_state.hpp"
#include "app/state/updates_state.hpp"
#include "build_values/build_values.hpp"
#include "store/turns.hpp"

namespace loader::app::pages {

namespace {

namespace act = action;

void glyph_then(Ui& ui, char32_t glyph, float size, Colour colour) {
  icon_label(ui, glyph, size, colour);
  // SameLine keeps the caption or label that follows on the icon's line.
  ImGui::SameLine();
}

// A job shows progress, a play is starting or the game runs: installing, rolling back and
// playing wait for none of them, so their buttons cannot act.
bool busy(const LauncherState& s) {
  return s.job_progress.has_value() || s.play_flow.starting() || s.game_running();
}

void step_buttons(Ui& ui, StepButton button, bool busy, ActionList& actions);

// The icon and caption are grouped so the caption sits beside the icon, with the error text, any
// installed problem and the advice below them.
void failure_view(Ui& ui, const home_view::Failed& failed, const LauncherState& s, ActionList& actions) {
  ImGui::BeginGroup();
  glyph_then(ui, 0xE07B, 15, palette::ERROR);
  caption(ui, failed.launcher_update ? "The launcher could not update itself" : "Something went wrong",
          palette::ERROR);
  ImGui::EndGroup();
  space(2);
  label(ui, host::MEDIUM, 14.5f, palette::CREAM, failed.text, true);
  if (failed.installed_problem) {
    space(2);
    label(ui, host::MEDIUM, 14.5f, palette::CREAM, *failed.installed_problem, true);
  }
  muted_text(ui, failure_advice(failed));
  space(6);
  // The buttons go on as many lines as the card's width needs.
  WrapRow row(ui);
  // A failed launcher update offers only Try again. The log, Roll back and reinstall buttons
  // belong to game failures.
  if (failed.launcher_update) {
    // Neither the game's log nor an older game helps with the launcher's own update.
    row.action_button(actions, ButtonKind::Primary, 0xE149, "Try again", !busy(s), act::CheckForUpdate{});
  } else {
    row.action_button(actions, ButtonKind::Plain, 0xE0D0, "View log", true, act::ViewLog{});
    row.action_button(actions, ButtonKind::Plain, 0xE0A2, "Copy log", true, act::CopyLog{});
    if (s.updates.pointers.previous)
      // A version change waits for no other job: while one runs the button cannot act.
      row.action_button(actions, ButtonKind::Plain, 0xE14C, "Roll back", !busy(s), act::RollBack{});
    // A whole copy of the game mends what keeps the installed one from starting.
    if (failed.files_damaged ||
        (failed.installed_problem && *failed.installed_problem != store::PREPARING_ELSEWHERE))
      row.action_button(actions, ButtonKind::Plain, 0xE12D, "Install from a folder...", !busy(s),
                        act::InstallBundle{});
  }
  if (failed.can_play) {
    row.action_button(actions, ButtonKind::Plain, 0xE140, "Play", !busy(s), act::PlayRealmOrSolo{});
    // The card goes as the game starts: the big Play button carries the start on.
    a11y::hands_work_to(PLAY_WORK);
  }
}

void job_progress_bar(float fraction) {
  // NaN would pass through clamp unchanged, so it is mapped to 0 first.
  float f = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
  float w = std::max(ImGui::CalcItemWidth(), 96.0f);
  // The spoken value is the floored percent: 0.456 is announced as "45".
  a11y::record(a11y::Role::ProgressIndicator, "Progress", fmt::format("{}", int(std::floor(f * 100))));
  // The empty overlay hides ImGui's default percentage text.
  ImGui::ProgressBar(f, ImVec2(w, ImGui::GetFrameHeight()), "");
}

void step_buttons(Ui& ui, StepButton button, bool busy, ActionList& actions) {
  switch (button) {
    case StepButton::InstallBundle:
      action_button(ui, actions, ButtonKind::Plain, 0xE12D, "Install from a folder...", !busy,
                    act::InstallBundle{});
      break;
    case StepButton::ChooseGameFiles:
      action_button(ui, actions, ButtonKind::Plain, 0xE247, "Choose folder...", true, act::ChooseGameFiles{});
      break;
    case StepButton::PlayOffline:
      action_button(ui, actions, ButtonKind::Plain, 0xE140,
                    play_offline_label(!build_values::is_developer_build()), !busy, act::PlayRealmOrSolo{});
      a11y::hands_work_to(PLAY_WORK);
      break;
    case StepButton::None:
      break;
  }
}

void setup_steps(Ui& ui, const LauncherState& s, ActionList& actions) {
  bool job = s.job_progress.has_value();
  ImGui::PushID("setup-steps");
  // PushID(i) gives every row's widgets distinct IDs, since rows reuse the same labels and
  // buttons.
  for (std::size_t i = 0; i < s.play.home_rows.size(); ++i) {
    const game::StatusRow& row = s.play.home_rows[i];
    ImGui::PushID(int(i));
    ToneLook tone = tone_look(row.tone);
    float row_left = ImGui::GetCursorScreenPos().x;
    float avail = ImGui::CalcItemWidth();
    ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    glyph_then(ui, tone.glyph, 16, tone.colour);
    label(ui, host::SEMIBOLD, 14, row.tone == 2 ? palette::MUTED : palette::CREAM, row.label);
    ImGui::EndGroup();
    float h = ImGui::GetItemRectSize().y;
    float vw = text_width(ui, host::PROPORTIONAL, 12.5f, row.value);
    ImVec2 after = ImGui::GetCursorScreenPos();
    // The value text is right-aligned against the row's right edge and centred in the label
    // group's height. The cursor is then put back to where the group ended, so the help frame
    // flows below the label rather than after the value.
    right_to_left({{{vw, 12.5f}, [&] { body_label(ui, 12.5f, palette::DIM, row.value); }}}, row_left + avail,
                  top.y, h);
    ImGui::SetCursorScreenPos(after);
    if (step_shows_help(row.tone, job)) {
      // The row index selects the help text, so the order of home_rows must match step_help's
      // cases.
      StepHelp help =
          step_help(i, s.play.status.account, s.play.status.prepared, s.play.status.installed_refusal);
      framed(ui, INNER_FRAME, true, [&] {
        muted_text(ui, help.text);
        if (help.button != StepButton::None) {
          space(4);
          step_buttons(ui, help.button, busy(s), actions);
        }
      });
    }
    ImGui::PopID();
  }
  ImGui::PopID();
  // The job line appears once, under all rows, while step help is hidden.
  if (job) {
    space(2);
    framed(ui, INNER_FRAME, true, [&] {
      spinner(ui, 18, palette::ACCENT);
      muted_text(ui, setup_job_text(*s.job_progress));
    });
  }
}

void getting_ready_view(Ui& ui, const LauncherState& s, ActionList& actions) {
  caption(ui, "Getting ready", palette::ACCENT);
  space(2);
  // Without live updates the card shows the setup steps. With them, the order below is: refusal,
  // then preparation elsewhere, then choosing a name, then the running job.
  if (!s.updates.live_updates) {
    setup_steps(ui, s, actions);
    return;
  }
  if (!s.job_progress && s.play.status.installed_refusal) {
    // Only a new release or a reinstall mends it: no name makes it start.
    muted_text(ui, *s.play.status.installed_refusal);
    step_buttons(ui, StepButton::InstallBundle, busy(s), actions);
    return;
  }
  if (!s.job_progress && s.play.status.preparing) {
    // Another window or command prepares the game: Play waits for it, as the command line does.
    ImGui::BeginGroup();
    spinner(ui, 20, palette::ACCENT);
    ImGui::SameLine();
    muted_text(ui, store::PREPARING_ELSEWHERE);
    ImGui::EndGroup();
    return;
  }
  if (!s.job_progress) {
    muted_text(ui, "The game is ready. Choose the name you want to play under.");
    action_button(ui, actions, ButtonKind::Primary, 0xE1F9, "Choose a name", true, act::ChangeName{});
    return;
  }
  ImGui::BeginGroup();
  spinner(ui, 20, palette::ACCENT);
  ImGui::SameLine();
  muted_text(ui, s.job_progress->detail);
  ImGui::EndGroup();
  space(10);
  job_progress_bar(s.job_progress->fraction);
  muted_text(ui, "Keep this window open. Downloads and setup happen automatically.");
}

// A release note, wrapped at the card's width.
void note_text(Ui& ui, std::string_view note) {
  const TextStyle style{host::PROPORTIONAL, 13.5f};
  ImFont* font = ui.fonts.font(style.family, style.size);
  // The font lookup may fail. The push and the pop are both skipped then, so the font stack stays
  // balanced.
  if (font != nullptr) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_imgui(palette::CREAM)));
  wrapped_text(note);
  ImGui::PopStyleColor();
  if (font != nullptr) ImGui::PopFont();
  a11y::record(a11y::Role::Label, note);
}

std::optional<std::string> downloaded_version(const UpdateState& state) {
  if (const auto* d = std::get_if<update_state::Downloaded>(&state)) return d->version;
  return std::nullopt;
}

void ready_view(Ui& ui, const LauncherState& s, ActionList& actions) {
  caption(ui, fmt::format("What's new in {}", s.play.status.installed.value_or("")), palette::ACCENT);
  space(2);
  std::vector<std::string> notes = release_notes_or_default(s.updates.release_notes);
  ImGuiPainter p(ImGui::GetWindowDrawList(), &ui.fonts, ImGui::GetStyle().Alpha);
  // Up to four notes show. Each bullet dot is drawn in a 6 by 19 Dummy, centred at 3 and 9.5 so it
  // sits mid-line beside the text.
  for (std::size_t i = 0; i < std::min<std::size_t>(notes.size(), 4); ++i) {
    space(2);
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(6, 19));
    p.filled_circle({at.x + 3, at.y + 9.5f}, 2.2f, palette::ACCENT);
    ImGui::SameLine();
    note_text(ui, notes[i]);
  }
  // With more than four notes, a link names the full count and opens them all.
  if (notes.size() > 4) {
    std::string all = fmt::format("All {} notes", notes.size());
    if (link_button(ui, all).clicked) actions.push_back(act::ShowReleaseNotes{});
  }
  // This frame shows only while a downloaded update is waiting to be applied.
  if (auto version = downloaded_version(s.updates.update_state)) {
    space(4);
    framed(ui, INNER_FRAME, true, [&] {
      float avail = ImGui::CalcItemWidth();
      ImVec2 top = ImGui::GetCursorScreenPos();
      ImGui::BeginGroup();
      glyph_then(ui, 0xE417, 15, palette::ACCENT);
      label(ui, host::MEDIUM, 13, palette::CREAM, fmt::format("{} is ready for the next start", *version));
      ImGui::EndGroup();
      float h = ImGui::GetItemRectSize().y;
      ImVec2 after = ImGui::GetCursorScreenPos();
      std::string_view link = "What's in it";
      right_to_left({{{link_width(ui, link), 17},
                      [&] {
                        if (link_button(ui, link).clicked) actions.push_back(act::ShowReleaseNotes{});
                      }}},
                    top.x + avail, top.y, h);
      ImGui::SetCursorScreenPos(after);
    });
  }
  // The play-time line shows only after at least one session. A rule above it is a 1 pixel line at
  // half a pixel down, with a Dummy reserving its height.
  if (s.play_flow.history().sessions > 0) {
    space(6);
    ImVec2 at = ImGui::GetCursorScreenPos();
    float w = ImGui::CalcItemWidth();
    ImGui::Dummy(ImVec2(w, 1));
    p.line({at.x, at.y + 0.5f}, {at.x + w, at.y + 0.5f}, white(20), 1);
    space(2);
    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    ImGui::BeginGroup();
    glyph_then(ui, 0xE08B, 13, palette::DIM);
    body_label(ui, 12, palette::DIM, play_time_text(s.play_flow.history(), now.count()));
    ImGui::EndGroup();
  }
}

}  // namespace

HomeView home_view_of(const LauncherState& s) {
  FailureSource source;
  const DamagedFiles* damage = standing_damage(s);
  // A shown sync failure sets update. game_ready asks the Play button on a copy of the status with
  // the error removed, and damaged files always keep it false.
  if (const LiveSyncFailure* failure = shown_sync_failure(s)) {
    source.update = true;
    source.launcher_update = failure->launcher;
    // What the Play button would do were it not for the failure.
    game::StatusSnapshot without = s.play.status;
    without.error.reset();
    source.game_ready = !damage && game::play_button(without).kind == game::PlayButtonKind::Play;
  }
  // What keeps the installed game from starting is said with any failure: a failed sync must not
  // hide it.
  std::optional<std::string> error = s.status_error;
  if (damage) {
    // Damage becomes the card's error only when no other error stands, and is also kept as the
    // installed problem. choose_home_view then drops it as a repeat.
    if (!error) error = damage->text;
    source.installed_problem = damage->text;
    source.files_damaged = true;
    // Advice never sends the player to files a check found damaged.
    const auto& previous = s.updates.pointers.previous;
    if (previous && !known_damaged(s, *previous)) source.previous = previous;
    source.rolled_back = on_rolled_back_version(s);
    // Said as Try again's sync will do it.
    source.takes_release = try_again_takes_release(s);
    source.release = s.updates.release_version;
  } else if (s.play.status.installed_refusal) {
    source.installed_problem = s.play.status.installed_refusal;
  } else if (s.play.status.preparing) {
    source.installed_problem = std::string(store::PREPARING_ELSEWHERE);
  }
  source.can_mend = static_cast<bool>(s.config().live_mend);
  return choose_home_view(error, s.game_running(), s.play.play_button_state.kind, source,
                          s.job_progress.has_value());
}

void show_home_body(Ui& ui, float width, const HomeView& view, const LauncherState& s, ActionList& actions) {
  ImGui::PushID("home-body");
  ImGui::BeginGroup();
  // A zero-height Dummy fixes the group's width at the card width less 36. Items and text wrap at
  // the same width.
  ImGui::Dummy(ImVec2(std::max(0.0f, width - 36), 0));
  ImGui::PushItemWidth(width - 36);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(0.0f, width - 36));
  if (const auto* failed = std::get_if<home_view::Failed>(&view))
    failure_view(ui, *failed, s, actions);
  else if (std::holds_alternative<home_view::Ready>(view))
    ready_view(ui, s, actions);
  else
    getting_ready_view(ui, s, actions);
  ImGui::PopTextWrapPos();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  ImGui::PopID();
}

void show_realm_card(Ui& ui, const LauncherState& s, ActionList& actions) {
  ImGui::PushID("realm-card");
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(REALM_CARD_WIDTH, 0));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + REALM_CARD_WIDTH);
  // Realm play needs the game idle, prepared, not refused, not preparing elsewhere and free of
  // standing damage. The same flag chooses the card's text and enables its Play button.
  const bool can_play = !s.game_running() && s.play.status.prepared && !s.play.status.installed_refusal &&
                        !s.play.status.preparing && !standing_damage(s);
  RealmCardText text = realm_card_text(s.play.realm_status, can_play);
  ImVec2 top = ImGui::GetCursorScreenPos();
  caption(ui, "The realm", palette::ACCENT);
  float h = ImGui::GetItemRectSize().y;
  ImVec2 after = ImGui::GetCursorScreenPos();
  // While an ask runs, a spinner takes the place of the Ask again button at the caption's right
  // edge.
  if (s.play.realm_ask_running)
    right_to_left({spinner_control(ui, 13, palette::ACCENT)}, top.x + REALM_CARD_WIDTH, top.y, h);
  else
    right_to_left({{{32, 32},
                    [&] {
                      if (icon_button(ui, 0xE149, "Ask again").clicked) actions.push_back(action::AskRealm{});
                    }}},
                  top.x + REALM_CARD_WIDTH, top.y, h);
  ImGui::SetCursorScreenPos(after);

  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(14, 20));
  ImGuiPainter p(ImGui::GetWindowDrawList(), &ui.fonts, ImGui::GetStyle().Alpha);
  Vec2 c{at.x + 7, at.y + 10};
  // The status dot is a 7-radius halo in the colour scaled by 0.22 under a 4-radius dot in full
  // colour, centred in a 14 by 20 Dummy.
  p.filled_circle(c, 7, scaled(text.colour, 0.22f));
  p.filled_circle(c, 4, text.colour);
  ImGui::SameLine();
  label(ui, host::SEMIBOLD, 15, palette::CREAM, text.title);
  muted_text(ui, text.detail);
  std::optional<std::string> description;
  if (s.play.realm_answer) description = s.play.realm_answer->description;
  // The quote shows only when there is an answer whose description quoted_description turns into
  // text.
  if (auto quoted = quoted_description(description)) {
    space(2);
    label(ui, host::DISPLAY, 13.5f, palette::MUTED, *quoted, true);
  }
  space(6);
  action_button(ui, actions, ButtonKind::Plain, 0xE140,
                realm_card_play_label(!build_values::is_developer_build()), can_play,
                action::PlayRealmOrSolo{});
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  ImGui::PopID();
}

}  // namespace loader::app::pages
