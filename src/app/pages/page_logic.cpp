/*
 * Computes what the launcher's pages and dialogs display, as pure functions of their arguments.
 * This covers Play button state and geometry, subtitle and progress shapes, Home texts, Settings
 * enablement, update and realm lines, and dialog titles, widths and closing. It also covers
 * sign-in code layout and the service requests behind the account panel's buttons. Apart from the
 * constant credits list and static lookup tables nothing keeps state between calls, so each result
 * depends only on its inputs.
 */
#include "app/pages/page_logic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/drawing/widgets.hpp"
#include "core/text.hpp"

namespace loader::app::pages {

using game::PlayButtonKind;

// ---- status panel ------------------------------------------------------------------------

char32_t play_kind_glyph(PlayButtonKind kind) {
  // None, and any value outside the listed cases, yields 0, which callers read as "no glyph".
  switch (kind) {
    case PlayButtonKind::None:
      return 0;
    case PlayButtonKind::FindVantide:
      return 0xE247;
    case PlayButtonKind::Prepare:
      return 0xE417;
    case PlayButtonKind::SignIn:
      return 0xE111;
    case PlayButtonKind::ChooseName:
      return 0xE1F9;
    case PlayButtonKind::Play:
      return 0xE140;
    case PlayButtonKind::FreeUpSpace:
      return 0xE0F0;
    case PlayButtonKind::TryAgain:
      return 0xE149;
  }
  return 0;
}

ToneLook tone_look(std::uint8_t tone) {
  // Tone 2 has no case of its own and takes the default look along with every unknown tone.
  switch (tone) {
    case 0:
      return {0xE226, palette::DONE};
    case 1:
      return {0xE04D, palette::ACCENT};
    case 3:
      return {0xE120, palette::DIM};
    case 4:
      return {0xE07B, palette::ERROR};
    default:
      return {0xE08B, palette::DIM};
  }
}

EffectivePlay effective_play(const game::PlayButton& button, bool play_starting) {
  EffectivePlay e;
  // A starting game overrides the button: its label becomes "Starting", it has no glyph, and it is
  // disabled.
  e.label = play_starting ? std::string("Starting") : button.label;
  e.glyph = play_starting ? 0 : play_kind_glyph(button.kind);
  e.enabled = button.enabled && !play_starting;
  // A button showing progress is never clickable, even when enabled.
  e.clickable = !button.progress && e.enabled;
  // Progress decides the look before anything else. For example, a button with progress that is
  // enabled and not starting looks Busy, not Ready.
  e.look = button.progress ? PlayLook::Busy : e.clickable ? PlayLook::Ready : PlayLook::Disabled;
  return e;
}

std::string percent_text(float p) {
  // Not-a-number becomes 0 and negatives clamp to 0. The value is capped at 1e15 before the cast,
  // so infinity still converts into range. For example, 0.456 gives 45.6, rounded to 46, so the
  // text is "46%".
  double v = std::isnan(p) ? 0.0 : std::max(0.0, std::round(double(p) * 100.0));
  return fmt::format("{}%", static_cast<long long>(std::min(v, 1e15)));
}

std::string play_accessible_name(const EffectivePlay& play, std::optional<float> progress) {
  // Without progress the name is the label alone. With it, the percentage is appended, as in "Play
  // 46%".
  if (!progress) return play.label;
  return fmt::format("{} {}", play.label, percent_text(*progress));
}

std::string status_subtitle(const game::PlayButton& button, bool play_starting, bool game_running,
                            bool start_known, std::optional<std::int64_t> elapsed) {
  // Before the game runs, the subtitle is either the account-check text while starting or the
  // button's own subtitle.
  if (!game_running) return play_starting ? std::string("Checking your account...") : button.subtitle;
  if (!start_known) return button.subtitle;
  std::int64_t s = elapsed.value_or(0);
  // Anything under 61 s, including a missing elapsed value, shows as 60 s. For example, 30 shows
  // as 60 and 125 shows as 125.
  if (s < 61) s = 60;
  return fmt::format("Playing for {}", game::duration_text(std::uint64_t(s)));
}

Colour status_subtitle_colour(bool game_running, bool has_error) {
  // The error colour only applies while the game is not running.
  return !game_running && has_error ? palette::ERROR : palette::MUTED;
}

Rect play_button_rect(Rect panel) {
  // This is a 264 × 54 px rectangle, 28 px in from the panel's right edge and 12 px below its top.
  return {{panel.max.x - 292, panel.min.y + 12}, {panel.max.x - 28, panel.min.y + 66}};
}

Rect subtitle_rect(Rect panel) {
  // The subtitle is 384 px wide and right-aligned with the Play button. It starts 71 px down, just
  // below the button's bottom at 66, and runs to 4 px above the panel's bottom.
  return {{panel.max.x - 412, panel.min.y + 71}, {panel.max.x - 28, panel.max.y - 4}};
}

ChipStrip chip_strip(Rect panel, std::size_t rows) {
  ChipStrip c;
  // The strip runs from 28 px inside the panel's left edge to 60 px short of the Play button,
  // which is 352 px from the panel's right edge.
  c.strip = {{panel.min.x + 28, panel.min.y}, {play_button_rect(panel).min.x - 60, panel.max.y}};
  float w = c.strip.width();
  // The strip is hidden when narrower than 250 px. It is compact when it has less than 150 px per
  // row. For example, 400 px with 3 rows needs 450, so it is compact with 14 px spacing.
  c.shown = w >= 250;
  c.compact = w < 150.0f * float(rows);
  c.spacing = c.compact ? 14 : 22;
  return c;
}

Rect progress_track(Rect b) {
  // The track is inset 18 px on each side, 5 px tall, and sits 12 px above the button's bottom.
  return {{b.min.x + 18, b.max.y - 17}, {b.max.x - 18, b.max.y - 12}};
}

Rect progress_fill(Rect track, float p) {
  // Not-a-number reads 0 and p is clamped to [0, 1].
  float k = std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f);
  // The fill is never narrower than 5 px, so a 0 progress still shows a sliver. For example, a 228
  // px track at p 0.5 fills 114 px.
  float w = std::max(track.width() * k, 5.0f);
  return {track.min, {track.min.x + w, track.max.y}};
}

std::optional<Rect> shimmer_span(Rect fill, double time) {
  // The sweep repeats every 2 s (1.4 / 0.7) and moves from 0.2 widths before the fill to 1.2
  // widths across it, so it enters and leaves off the edges.
  double x = (std::fmod(0.7 * time, 1.4) - 0.2) * fill.width() + fill.min.x;
  // The band is 26 px wide, ending at x, and clipped to the fill. For example, a fill at x 100
  // that is 200 px wide gives x = 0.5 × 200 + 100 = 200 at t = 1, so the band is [174, 200].
  float left = std::max(float(x) - 26, fill.min.x), right = std::min(float(x), fill.max.x);
  // A band clipped to half a pixel or less is dropped rather than drawn.
  if (right - left <= 0.5f) return std::nullopt;
  return Rect{{left, fill.min.y}, {right, fill.max.y}};
}

ReadyLook ready_look(float h, bool pressed, double time) {
  h = std::clamp(h, 0.0f, 1.0f);
  ReadyLook r;
  // The halo's opacity is a base of 0.16, plus up to 0.07 from a sine pulse, plus up to 0.22 from
  // hover. For example, at h 0 with the sine at 0 it is 0.195, which maps to alpha 50.
  float a = std::clamp(0.16f + 0.07f * (0.5f + 0.5f * float(std::sin(1.6 * time))) + 0.22f * h, 0.0f, 1.0f);
  r.halo = with_alpha(0xF2B35A, int(std::lround(255.0f * a)));
  // The halo spread is 1 px below h 0.5, 2 px from 0.5, and 3 px at full hover.
  r.halo_spread = std::floor(1 + 2 * h);
  r.fill = lerp(palette::ACCENT, palette::ACCENT_HOVER, 0.45f * h);
  Colour top = lerp(palette::ACCENT_HOVER, opaque(0xFFFFFF), std::clamp(0.1f + 0.15f * h, 0.0f, 1.0f));
  // Pressing pulls both the fill and the gloss 14% toward INK.
  if (pressed) {
    r.fill = lerp(r.fill, palette::INK, 0.14f);
    top = lerp(top, palette::INK, 0.14f);
  }
  r.gloss_top = scaled(top, 0.85f);
  return r;
}

// ---- Home --------------------------------------------------------------------------------

HomeView choose_home_view(const std::optional<std::string>& status_error, bool game_running,
                          PlayButtonKind kind) {
  // An error only shows while the game is not running. A running game shows Ready even with an
  // error pending.
  if (status_error && !game_running) return home_view::Failed{*status_error};
  if (kind == PlayButtonKind::Play || game_running) return home_view::Ready{};
  return home_view::GettingReady{};
}

std::string age_text(std::int64_t d) {
  if (d < 0) d = 0;
  // The cast to unsigned cannot go wrong because d was clamped to non-negative above.
  auto pattern = [](std::int64_t n, std::string_view unit) { return game::ago_text(std::uint64_t(n), unit); };
  if (d < 60) return "just now";
  if (d < 3'600) return pattern(d / 60, "minute");
  if (d < 86'400) return pattern(d / 3'600, "hour");
  // Everything from one day up to two days reads "yesterday".
  if (d < 172'800) return "yesterday";
  // Days are counted up to 14 days, then weeks (7 days) until 60 days, months (30 days) until 365
  // days, then years. For example, 20 days gives 2 weeks and 61 days gives 2 months.
  if (d < 1'209'600) return pattern(d / 86'400, "day");
  if (d < 5'184'000) return pattern(d / 604'800, "week");
  if (d < 31'536'000) return pattern(d / 2'592'000, "month");
  return pattern(d / 31'536'000, "year");
}

std::string play_time_text(const History& history, std::int64_t now_unix) {
  std::string text = fmt::format("Played {}", game::duration_text(history.seconds));
  if (history.last_played) {
    // A stored time past what a signed count holds is far in the future: "just now".
    std::int64_t last =
        *history.last_played > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(*history.last_played);
    // A last-played time at or after now gives 0, which reads "just now".
    std::int64_t d = last >= now_unix ? 0 : now_unix - last;
    text += fmt::format("  \u00B7  last played {}", age_text(d));
  }
  return text;
}

StepHelp step_help(std::size_t index, game::AccountState account, bool prepared) {
  // Rows 0 to 2 have fixed help and buttons. Every later row gets the account text, which depends
  // on whether the account is offline.
  switch (index) {
    case 0:
      return {"No game files are installed. Run the Tollen installer again.", StepButton::InstallBundle};
    case 1:
      return {
          fmt::format("Tollen runs on Vantide, the Rust game, and builds its resources from Vantide's own {} "
                      "files. Install Vantide and open it once, or choose the folder that holds its files "
                      "(the one with 'versions' inside).",
                      GAME_VERSION),
          StepButton::ChooseGameFiles};
    case 2:
      return {fmt::format("A one-time setup that builds the game's resources from Vantide's files. It takes "
                          "about a minute and needs {} free.",
                          "3.0 GB"),
              StepButton::None};
    default:
      break;
  }
  StepHelp help;
  help.text =
      account == game::AccountState::Offline
          ? "Choose your local player name here. Open Tollen account in the sidebar to sign in."
          : "Sign in with the Microsoft account that owns Minecraft: Java Edition. Your password goes to "
            "Microsoft only, never through Tollen.";
  // The offline-play button appears only on row 3, and only once the files are prepared.
  if (index == 3 && prepared) help.button = StepButton::PlayOffline;
  return help;
}

bool step_shows_help(std::uint8_t tone, bool job_running) {
  // Help shows for tones 1 and 4, and is hidden while a job runs.
  return (tone == 1 || tone == 4) && !job_running;
}

std::string setup_job_text(const JobProgress& job) {
  std::string detail = job.detail;
  for (char& c : detail)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return fmt::format("{}: {}. You can leave this window open and do something else.", job.status, detail);
}

// ---- Settings ----------------------------------------------------------------------------

std::string byte_size_text(std::uint64_t bytes) {
  return core::size_text(bytes);
}

std::string window_size_text(std::uint32_t width, std::uint32_t height) {
  return fmt::format("{} \u00D7 {}", width, height);
}

std::string window_size_combo_text(bool custom, std::uint32_t width, std::uint32_t height) {
  return custom ? std::string("Custom") : window_size_text(width, height);
}

float render_slider_width(float available) {
  // The slider is 110 px narrower than the space, kept within 90–200 px. For example, 250 gives
  // 140 and 150 gives 90.
  return std::clamp(available - 110, 90.0f, 200.0f);
}

SettingsEnabled settings_enabled(const SettingsFacts& f) {
  SettingsEnabled e{};
  // Changing files is blocked only while busy.
  e.change_files = !f.busy;
  // Preparing again needs prepared files, no job, no game, and a source: either live updates or
  // found Vantide files.
  e.prepare_again = f.prepared && !f.busy && !f.game_running && (f.live_updates || f.vantide_found);
  e.check_files = f.has_current;
  e.roll_back = !f.busy && !f.game_running;
  // Signing out and renaming depend only on the game not running.
  e.sign_out = !f.game_running;
  e.change_name = !f.game_running;
  return e;
}

std::string prepared_hint(bool live_updates, bool prepared) {
  // Live updates decide the hint whatever `prepared` says.
  if (live_updates) return "Downloaded and prepared automatically by Tollen.";
  return prepared ? "Built from Vantide's files. Prepare again if they seem damaged."
                  : "Not prepared yet. The Play button does this the first time.";
}

std::string data_folder_hint(std::string_view path, std::optional<std::uint64_t> free) {
  // The three trailing spaces stay even when the free space is unknown.
  std::string text = fmt::format("{}   ", path);
  if (free) text += fmt::format("{} free on this drive", byte_size_text(*free));
  return text;
}

std::string storage_total_text(const std::vector<StorageRow>& rows) {
  std::uint64_t total = 0;
  // The total saturates rather than wrapping when the sizes overflow.
  for (const StorageRow& r : rows) total = core::saturating_add(total, r.size);
  return fmt::format("{} in all.", byte_size_text(total));
}

// ---- version card ------------------------------------------------------------------------

UpdateLine update_line(const UpdateState& state) {
  namespace u = update_state;
  // There is one overload per update state. std::visit needs every alternative handled, so a new
  // state fails to compile until it gets a line here.
  struct Visit {
    UpdateLine operator()(const u::NoReleaseAddress&) const {
      return {"This build has no release address, so it does not update itself.", palette::DIM};
    }
    UpdateLine operator()(const u::NotChecked&) const { return {"Not checked yet.", palette::DIM}; }
    UpdateLine operator()(const u::Checking&) const { return {"Looking for a new version...", palette::DIM}; }
    UpdateLine operator()(const u::Downloading& d) const {
      return {fmt::format("Downloading the new version: {}", percent_text(d.fraction)), palette::ACCENT};
    }
    UpdateLine operator()(const u::UpToDate&) const {
      return {"You have the newest version.", palette::DONE};
    }
    UpdateLine operator()(const u::Downloaded& d) const {
      return {fmt::format("{} is downloaded and applies on the next start.", d.version), palette::ACCENT};
    }
    UpdateLine operator()(const u::NeedsNewerLauncher& n) const {
      return {fmt::format("{} needs a newer Tollen Launcher. Install the latest one to get it.", n.version),
              palette::ACCENT};
    }
    UpdateLine operator()(const u::Failed& f) const { return {f.text, palette::ERROR}; }
  };
  return std::visit(Visit{}, state);
}

UpdateRowLook update_row_look(const UpdateState& state, bool busy, bool game_running) {
  namespace u = update_state;
  // Apply is enabled only with no job running and the game closed.
  if (std::holds_alternative<u::Downloaded>(state))
    return {UpdateControls::ApplyAndNotes, !busy && !game_running, false};
  if (std::holds_alternative<u::Checking>(state) || std::holds_alternative<u::Downloading>(state))
    return {UpdateControls::Spinner, false, false};
  // All other states, Failed included, offer Check now. It is disabled only when the build has no
  // release address.
  return {UpdateControls::CheckNow, false, !std::holds_alternative<u::NoReleaseAddress>(state)};
}

bool shows_update_options(const UpdateState& state) {
  return !std::holds_alternative<update_state::NoReleaseAddress>(state);
}

// ---- dialogs -----------------------------------------------------------------------------

std::string dialog_title_text(const ModalDialog& modal) {
  namespace m = modal;
  // The checks run in this order. Any alternative not matched falls back to the name dialog's
  // title.
  if (std::holds_alternative<m::Account>(modal)) return "Tollen account";
  if (std::holds_alternative<m::MicrosoftSignIn>(modal)) return "Sign in with Microsoft";
  if (std::holds_alternative<m::GameLog>(modal)) return "The game's log";
  if (const auto* w = std::get_if<m::ReleaseNotes>(&modal))
    return fmt::format("What's new in {}", w->version);
  if (const auto* f = std::get_if<m::FileChooser>(&modal)) return f->chooser.request.title;
  return "Your name";
}

float dialog_width(const ModalDialog& modal) {
  static constexpr std::array<float, 6> widths = {335, 400, 660, 460, 380, 620};
  // The widths are indexed by the variant's alternative position, so this table must follow
  // ModalDialog's order and cover every alternative.
  return widths[modal.index()];
}

std::optional<CloseRule> close_rule(bool backdrop_clicked, bool layer_asked, bool topmost_without_popup,
                                    bool escape_without_modifiers) {
  // A backdrop click outranks a close request from the layer, which outranks Escape. Escape only
  // counts on the topmost dialog with no popup open and no modifiers held.
  if (backdrop_clicked) return CloseRule::BackdropClicked;
  if (layer_asked) return CloseRule::LayerAskedToClose;
  if (topmost_without_popup && escape_without_modifiers) return CloseRule::Escape;
  return std::nullopt;
}

std::uint64_t code_minutes_left(std::uint64_t expires_in, std::optional<std::uint64_t> elapsed) {
  std::uint64_t used = elapsed.value_or(0);
  // If the elapsed time passes expiry, the remainder is 0 rather than wrapping.
  std::uint64_t left = expires_in > used ? expires_in - used : 0;
  // The division truncates and the floor is 1. For example, 900 s with 130 elapsed gives 770,
  // which is 12 minutes.
  return std::max<std::uint64_t>(left / 60, 1);
}

std::string code_waiting_text(std::uint64_t minutes) {
  return fmt::format("Waiting for you to finish there. The code lasts another {} min.", minutes);
}

CodeTiles code_tiles(float available, std::size_t characters) {
  // An empty code is treated as one tile, so the gap count and the division stay defined.
  std::size_t n = std::max<std::size_t>(characters, 1);
  float gaps = float(n - 1) * 6;
  // Tiles share the space after the 6 px gaps and are capped at 42 px.
  float w = std::min((available - gaps) / float(n), 42.0f);
  // The indent centres the row, rounded to 1/32 px. For example, 400 px and 8 characters caps the
  // tiles at 42, taking 336 + 42 = 378 px, so the indent is 11.
  float indent = std::round((available - (float(n) * w + gaps)) / 2 * 32) / 32;
  return {n, w, indent};
}

std::vector<std::string> code_characters(std::string_view code) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < code.size()) {
    auto b = static_cast<unsigned char>(code[i]);
    // The lead byte gives the sequence length: ASCII is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx
    // is 4. Continuation bytes and other leads stand alone as 1.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off at the end is taken as the bytes that remain.
    len = std::min(len, code.size() - i);
    out.emplace_back(code.substr(i, len));
    i += len;
  }
  return out;
}

UpdateLine player_name_hint(std::string_view name) {
  // An empty name gets the neutral hint, not the error.
  if (name.empty() || store::is_valid_player_name(name))
    return {"Letters, digits and underscores, 2 to 16 of them.", palette::DIM};
  return {"That will not work: use 2 to 16 letters, digits or underscores.", palette::ERROR};
}

std::string log_text_or_placeholder(std::string_view log) {
  // A log that is only white space counts as none. Any other log is returned untrimmed.
  if (core::trim_white_space(log).empty()) return "There is no log yet: the game has not been started.";
  return std::string(log);
}

// ---- launcher-account panel ------------------------------------------------------------

namespace {

std::string trimmed(std::string_view s) {
  return std::string(core::trim_white_space(s));
}

}  // namespace

// AccountFields holds references, so wiping `form.password` empties the caller's own field even
// though `form` is passed by value.
ServiceCall primary_request(AccountPanelMode mode, AccountFields form) {
  // The password leaves the form before anything else happens; only the body holds it.
  std::string password = form.password;
  wipe_field(form.password);
  using M = auth::ServiceMethod;
  nlohmann::json body = nlohmann::json::object();
  // Every mode that falls through to the end sets the path. The paths are string literals, so the
  // string_view stays valid after return.
  ServiceCall call{M::PostJson, "", std::nullopt};
  switch (mode) {
    case AccountPanelMode::SignInForm:
      // An "@" anywhere in the name sends it as an email instead of a username. Either way it is
      // trimmed, while the password is sent exactly as typed.
      if (form.username.find('@') != std::string::npos)
        body["email"] = trimmed(form.username);
      else
        body["username"] = trimmed(form.username);
      body["password"] = password;
      call.path = "login";
      break;
    case AccountPanelMode::CreateAccountForm:
      body["email"] = trimmed(form.email);
      body["password"] = password;
      body["username"] = trimmed(form.username);
      call.path = "signup";
      break;
    case AccountPanelMode::VerifyEmailForm:
      body["key"] = trimmed(form.key);
      call.path = "email/verify";
      break;
    case AccountPanelMode::ForgotPasswordForm:
      body["email"] = trimmed(form.email);
      call.path = "password/request";
      break;
    case AccountPanelMode::NewPasswordForm:
      body["key"] = trimmed(form.key);
      body["password"] = password;
      call.path = "password/reset";
      break;
    // Signing out sends a DELETE to the session with no body, and the copied password is wiped
    // before returning.
    case AccountPanelMode::SignedInView:
      wipe_field(password);
      return {M::Delete, "session", std::nullopt};
  }
  // From here on the body is the only holder of the password.
  wipe_field(password);
  call.body = std::move(body);
  return call;
}

std::string_view primary_label(AccountPanelMode mode) {
  static constexpr std::array<std::string_view, 6> labels = {
      "Sign in", "Create account", "Verify email", "Send reset code", "Set new password", "Sign out"};
  // The label is chosen by the mode's numeric value, so the table's order must follow
  // AccountPanelMode. The modulo keeps any other value inside the table.
  return labels[std::size_t(mode) % labels.size()];
}

ServiceCall discord_request(DiscordButton button, std::string_view discord_code) {
  using M = auth::ServiceMethod;
  switch (button) {
    // Linking and starting again send the same request, with an empty object body.
    case DiscordButton::Link:
    case DiscordButton::StartAgain:
      return {M::PostJson, "discord", nlohmann::json::object()};
    case DiscordButton::Finish:
      // The code is trimmed before it is sent.
      return {M::PostJson, "discord/finish", nlohmann::json{{"code", trimmed(discord_code)}}};
    case DiscordButton::Unlink:
      // Unlink, and any value outside the listed cases, deletes the link.
      break;
  }
  return {M::Delete, "discord", std::nullopt};
}

bool finish_linking_enabled(std::string_view discord_code) {
  // A code that is only white space keeps Finish disabled.
  return !core::trim_white_space(discord_code).empty();
}

// ---- realm card --------------------------------------------------------------------------

RealmCardText realm_card_text(const game::RealmStatus& status) {
  using K = game::RealmStatus::Kind;
  switch (status.kind) {
    case K::Solo:
    // Solo shows the same waiting text as Asking.
    case K::Asking:
      return {"Asking the realm...", "Seeing whether it is open and who is there.", palette::DIM};
    case K::NoRealm:
      return {"No realm in this build", "This build was made without a server address.", palette::ERROR};
    case K::Open: {
      // The player count picks one of three phrasings: none, exactly one, or several.
      std::string detail =
          status.online == 0 ? fmt::format("Nobody is there yet. Room for {}.", status.max)
          : status.online == 1
              ? fmt::format("1 settler is there now. Room for {}.", status.max)
              : fmt::format("{} settlers are there now. Room for {}.", status.online, status.max);
      return {"The realm is open", std::move(detail), palette::DONE};
    }
    // Not answering, and any unlisted kind, fall through to the not-answering text.
    case K::NotAnswering:
      break;
  }
  return {"The realm is not answering",
          "It may be restarting. You can still press Play, or look again in a moment.", palette::ERROR};
}

std::optional<std::string> quoted_description(const std::optional<std::string>& description) {
  // An empty description is treated as absent.
  if (!description || description->empty()) return std::nullopt;
  return fmt::format("\u201C{}\u201D", *description);
}

// ---- About -------------------------------------------------------------------------------

const std::vector<Credit> CREDITS = {
    {"Inter, the text face", "The Inter Project Authors, SIL Open Font Licence 1.1"},
    {"Cinzel, the heading face", "The Cinzel Project Authors, SIL Open Font Licence 1.1"},
    {"Prata, the Play button", "The Prata Project Authors, SIL Open Font Licence 1.1"},
    {"Alegreya Sans and Alegreya SC", "The Alegreya Project Authors, SIL Open Font Licence 1.1"},
    {"Faustina", "The Faustina Project Authors, SIL Open Font Licence 1.1"},
    {"Spectral and Spectral SC", "The Spectral Project Authors, SIL Open Font Licence 1.1"},
    {"Vollkorn and Vollkorn SC", "The Vollkorn Project Authors, SIL Open Font Licence 1.1"},
    {"Texturina", "The Texturina Project Authors, SIL Open Font Licence 1.1"},
    {"Crimson Pro", "The Crimson Pro Project Authors, SIL Open Font Licence 1.1"},
    {"IM Fell English SC", "Igino Marini, SIL Open Font Licence 1.1"},
    {"Grenze and Grenze Gotisch", "The Grenze Project Authors, SIL Open Font Licence 1.1"},
    {"Cabin", "The Cabin Project Authors, SIL Open Font Licence 1.1"},
    {"Marcellus SC", "Brian J. Bonislawsky (Astigmatic), SIL Open Font Licence 1.1"},
    {"Gentium Book Plus", "SIL International, SIL Open Font Licence 1.1"},
    {"Cormorant SC", "The Cormorant Project Authors, SIL Open Font Licence 1.1"},
    {"Lucide, the icons", "Lucide Contributors, ISC Licence"},
    {"Dear ImGui, the window toolkit", "Omar Cornut and contributors, MIT Licence"},
    // The libraries the program links, as Debian ships them.
    {"GLFW, the window and its input", "Marcus Geelnard and Camilla L\u00F6wy, zlib Licence"},
    {"FreeType, the glyph rasteriser", "The FreeType Project, FreeType Licence"},
    {"libcurl, the web transfers", "Daniel Stenberg and contributors, curl Licence"},
    {"OpenSSL, TLS and digests", "The OpenSSL Project Authors, Apache Licence 2.0"},
    {"libsodium, signatures", "Frank Denis, ISC Licence"},
    {"zlib", "Jean-loup Gailly and Mark Adler, zlib Licence"},
    {"bzip2", "Julian Seward, BSD-style bzip2 Licence"},
    {"XZ Utils' liblzma", "Lasse Collin and contributors, public domain"},
    {"Zstandard", "Yann Collet and Meta Platforms, BSD 3-Clause Licence"},
    {"libarchive", "Tim Kientzle and contributors, BSD 2-Clause Licence"},
    {"libspng, the pictures", "Randy and contributors, BSD 2-Clause Licence"},
    {"libsecret, the credential store", "Collabora and Red Hat, LGPL 2.1 or later"},
    {"The Vulkan loader", "The Khronos Group, Valve and LunarG, Apache Licence 2.0"},
    {"{fmt}", "Victor Zverovich and contributors, MIT Licence"},
    {"JSON for Modern C++", "Niels Lohmann, MIT Licence"},
};

float wordmark_width(float column) {
  // The wordmark follows the column's width up to 420 px.
  return std::min(column, 420.0f);
}

}  // namespace loader::app::pages
