/*
 * Reads the launcher's state once into a StatusSnapshot, then builds the Play button and the home
 * page's status rows from that snapshot alone, so both views agree on one reading. status_snapshot
 * gathers free disk space, the current version's manifest head and start trust, the realm route,
 * the Vantide files, the preparation turn and the account. play_button runs a fixed order of tests
 * and the first match wins, so a running game or a job in progress hides every later state.
 * home_status_rows gives each step a tone, and ago_text and duration_text word spans of time for
 * callers.
 */
#include "game/readiness.hpp"

#include <fmt/format.h>

#include <cmath>

#include "auth/account.hpp"
#include "auth/microsoft.hpp"
#include "core/text.hpp"
#include "game/prepare.hpp"
#include "game/vantide.hpp"
#include "platform/program_names.hpp"
#include "store/install.hpp"
#include "store/trust.hpp"
#include "store/turns.hpp"
#include "store/versions.hpp"

namespace loader::game {

namespace {

// The progress bar is always left empty here; only the job-progress branch of play_button sets it
// afterwards.
PlayButton button(std::string label, std::string subtitle, bool enabled, PlayButtonKind kind) {
  return PlayButton{std::move(label), std::move(subtitle), std::nullopt, enabled, kind};
}

// Dereferences free_space, so callers reach it only after checking that a free-space value is
// present.
PlayButton free_up_space(const StatusSnapshot& s, std::uint64_t floor) {
  return button("Free up space",
                fmt::format("{} free on {}; {} needed", core::size_text(*s.free_space), s.drive,
                            core::size_text(floor)),
                true, PlayButtonKind::FreeUpSpace);
}

// A pending version takes precedence over any realm wording. NotAnswering omits the version.
// Asking falls to the default, because play_button refuses NoRealm before calling this.
std::string play_subtitle(const StatusSnapshot& s) {
  const std::string version = s.installed.value_or("");
  if (s.pending) return fmt::format("{} will apply next start", *s.pending);
  switch (s.realm.kind) {
    case RealmStatus::Kind::Solo:
      if (s.release_build) return fmt::format("{} - ready (solo play)", version);
      return fmt::format("{} - ready (solo, developer build)", version);
    case RealmStatus::Kind::Open:
      if (s.realm.online > 0) return fmt::format("{} - {} playing now", version, s.realm.online);
      return fmt::format("{} - the realm is quiet", version);
    case RealmStatus::Kind::NotAnswering:
      return "The realm is not answering; you can still try";
    default:
      return fmt::format("{} - ready", version);
  }
}

}  // namespace

// Only the second character is tested for a colon. For example, "d:\games\tollen" becomes "D:\",
// while "/home/user/data" comes back whole.
std::string drive_text(const std::filesystem::path& path) {
  std::string text = path.string();
  if (text.size() > 1 && text[1] == ':') {
    const char letter = text[0] >= 'a' && text[0] <= 'z' ? char(text[0] - 'a' + 'A') : text[0];
    return std::string{letter, ':', '\\'};
  }
  return text;
}

// Free space is measured on the game folder once the game is prepared, and on the data home before
// then.
StatusSnapshot status_snapshot(const store::SettingsStore& store, bool prepared, bool running,
                               const SnapshotSources& sources) {
  const auto& home = store.data_home;
  const auto& settings = store.settings;
  StatusSnapshot s;
  const auto space_path = prepared ? home / "game" : home;
  s.free_space = store::free_disk_space(space_path, sources.free_space);
  s.drive = drive_text(space_path);
  if (auto dir = store::current_version_dir(home)) {
    const std::string version = dir->filename().string();
    // Only the manifest and its signature are read: a look at every file waits for Play.
    if (auto checked = store::verify_manifest_head(*dir, sources.trust); !checked)
      s.installed_refusal =
          store::fmt_bundle_error(store::as_installed_version_error(std::move(checked.error()), version));
    else if (auto trusted = store::trust_start("The game", *dir / platform::GAME_CLIENT_PROGRAM); !trusted)
      s.installed_refusal = std::move(trusted.error());
    // Set even when the version is refused, so the rows can still show "<version> - cannot start".
    s.installed = version;
  }
  if (settings.player_name && store::is_valid_player_name(*settings.player_name))
    s.offline_name = settings.player_name;
  s.realm = initial_realm_status(home, sources.endpoints);
  s.vantide_found = find_vantide_files(settings.files_dir).has_value();
  s.prepared = prepared;
  s.preparing = preparing_elsewhere(home);
  s.running = running;
  s.release_build = sources.release_build;
  // Without a Microsoft client id the launcher can only play offline. An answer already known to
  // the caller saves a credential-store lookup.
  if (!auth::msa_client_id()) {
    s.account = AccountState::Offline;
  } else if (sources.signed_in) {
    s.account = *sources.signed_in ? AccountState::SignedIn : AccountState::SignedOut;
  } else {
    // A null credential store in the sources means the system store.
    auto& credentials = sources.credentials ? *sources.credentials : platform::system_credential_store();
    s.account = auth::load_account(credentials, home) ? AccountState::SignedIn : AccountState::SignedOut;
  }
  return s;
}

PlayButton play_button(const StatusSnapshot& s) {
  using Kind = PlayButtonKind;
  // A running game comes first, so nothing below can offer an action while the game is open.
  if (s.running) return button("Playing", "Close the game to change settings", false, Kind::None);
  if (s.progress) {
    // A NaN or infinite fraction shows as 0, and any other value is clamped to [0, 1]. For
    // example, 0.456 rounds to 46 and the subtitle reads "<detail> - 46%".
    float f = std::isfinite(s.progress->fraction) ? std::clamp(s.progress->fraction, 0.0f, 1.0f) : 0.0f;
    auto percent = static_cast<long>(std::lround(f * 100.0f));
    PlayButton b =
        button(s.progress->status, fmt::format("{} - {}%", s.progress->detail, percent), false, Kind::None);
    b.progress = f;
    return b;
  }
  // As the command line's play refuses then: the preparer is rewriting what the game reads. A
  // failure waits: trying again now would only wait for that preparation too.
  if (s.preparing) return button("Preparing", std::string(store::PREPARING_ELSEWHERE), false, Kind::None);
  // An error is shown only after the running, job and preparing checks have passed, so "Try again"
  // never competes with work that is still under way.
  if (s.error) return button("Try again", *s.error, true, Kind::TryAgain);
  if (!s.installed)
    return button("Not installed", "No game bundle is installed. Reinstall Tollen.", false, Kind::None);
  if (s.installed_refusal) return button("Cannot start", *s.installed_refusal, false, Kind::None);
  // Without prepared files the Vantide files are needed first. The space checks that follow apply
  // only once those exist.
  if (!s.prepared && !s.vantide_found)
    return button("Find Vantide", "Tollen prepares from Vantide's game files", true, Kind::FindVantide);
  // Preparing needs PREPARE_SPACE_FLOOR (3 GiB) and playing needs PLAY_SPACE_FLOOR (1 GiB). An
  // unknown free-space value blocks neither.
  if (!s.prepared && s.free_space && *s.free_space < PREPARE_SPACE_FLOOR)
    return free_up_space(s, PREPARE_SPACE_FLOOR);
  if (!s.prepared) return button("Prepare", "One-time setup from Vantide's game files", true, Kind::Prepare);
  if (s.free_space && *s.free_space < PLAY_SPACE_FLOOR) return free_up_space(s, PLAY_SPACE_FLOOR);
  // Offline play needs a valid stored name, which status_snapshot keeps only when it passes
  // is_valid_player_name.
  if (s.account == AccountState::Offline && !s.offline_name)
    return button("Choose a name", "The name you play under", true, Kind::ChooseName);
  if (s.account == AccountState::SignedOut)
    return button("Sign in", "A Microsoft account that owns Minecraft", true, Kind::SignIn);
  // Returns a disabled Play button rather than an action, because no later step could supply a
  // realm.
  if (s.realm.kind == RealmStatus::Kind::NoRealm)
    return button("Play", "This build has no realm to play on", false, Kind::None);
  return button("Play", play_subtitle(s), true, Kind::Play);
}

// Tones follow the codes on StatusRow. A step is marked 1 (the next step) only once the steps
// before it are met; otherwise it is marked 2. The install row uses 4 when it cannot proceed.
std::vector<StatusRow> home_status_rows(const StatusSnapshot& s) {
  const bool installed = s.installed.has_value();
  const bool found = s.prepared || s.vantide_found;
  std::vector<StatusRow> rows;
  if (s.installed_refusal)
    rows.push_back({fmt::format("{} - cannot start", *s.installed), "Tollen", 4});
  else
    rows.push_back(
        {s.installed.value_or("Not installed"), "Tollen", static_cast<std::uint8_t>(installed ? 0 : 4)});
  // Prepared files count as found even when the Vantide files are gone. The tone is 1 only when a
  // bundle is installed, since nothing can be done before that.
  rows.push_back({found ? fmt::format("{} files found", GAME_VERSION) : "Its game files are needed",
                  "Vantide",
                  static_cast<std::uint8_t>(found       ? 0
                                            : installed ? 1
                                                        : 2)});
  // For example, installed but not prepared with the Vantide files found gives 1; the same state
  // without those files gives 2, because finding them comes first.
  std::uint8_t prepared_tone = s.prepared ? 0 : !installed ? 2 : s.vantide_found ? 1 : 2;
  if (s.preparing)
    rows.push_back({"Preparing", "Prepared", 2});
  else
    rows.push_back({s.prepared ? "Ready" : "One-time setup", "Prepared", prepared_tone});
  std::string account;
  bool account_done = false;
  switch (s.account) {
    case AccountState::SignedOut:
      account = "Not signed in";
      break;
    case AccountState::SignedIn:
      account = "Signed in";
      account_done = true;
      break;
    case AccountState::Offline:
      account = s.offline_name ? fmt::format("Offline: {}", *s.offline_name) : "Choose a name";
      account_done = s.offline_name.has_value();
      break;
  }
  // The account becomes the next step only after preparation, so before that an unfinished account
  // is shown as waiting (2).
  std::uint8_t account_tone = account_done ? 0 : !installed ? 2 : s.prepared ? 1 : 2;
  rows.push_back({account, "Account", account_tone});
  // Solo adds no realm row, so the list holds four rows for Solo and five for every other kind.
  switch (s.realm.kind) {
    case RealmStatus::Kind::Solo:
      break;
    case RealmStatus::Kind::Asking:
      rows.push_back({"Asking...", "Realm", 2});
      break;
    case RealmStatus::Kind::Open:
      rows.push_back({fmt::format("{} of {} playing", s.realm.online, s.realm.max), "Realm", 0});
      break;
    case RealmStatus::Kind::NotAnswering:
      rows.push_back({"Not answering", "Realm", 2});
      break;
    case RealmStatus::Kind::NoRealm:
      rows.push_back({"No address in this build", "Realm", 4});
      break;
  }
  return rows;
}

// The plural is formed by appending "s". For example, (1, "day") gives "1 day ago" and (3, "hour")
// gives "3 hours ago".
std::string ago_text(std::uint64_t count, std::string_view unit) {
  if (count == 1) return fmt::format("1 {} ago", unit);
  return fmt::format("{} {}s ago", count, unit);
}

// Any seconds left over are dropped. For example, 3725 gives "1 h 2 min", 7200 gives "2 h", 600
// gives "10 min" and 59 gives "under a minute".
std::string duration_text(std::uint64_t seconds) {
  std::uint64_t h = seconds / 3600, m = (seconds / 60) % 60;
  if (seconds >= 3600) return m ? fmt::format("{} h {} min", h, m) : fmt::format("{} h", h);
  if (m == 0) return "under a minute";
  return fmt::format("{} min", m);
}

}  // namespace loader::game
