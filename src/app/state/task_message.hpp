// The messages of the window's background jobs. Jobs never touch the window's state: they
// send these on one channel, and the frame applies them in arrival order.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "app/state/effects.hpp"
#include "app/state/play_flow.hpp"
#include "app/state/roster_view.hpp"
#include "app/state/window_types.hpp"
#include "auth/account.hpp"
#include "auth/microsoft.hpp"
#include "auth/services_chain.hpp"
#include "game/play_history.hpp"
#include "game/readiness.hpp"
#include "game/realm.hpp"
#include "store/settings.hpp"
#include "store/versions.hpp"
#include "wardrobe/capes.hpp"
#include "wardrobe/skins.hpp"

namespace loader::app {

class LauncherState;

// What the installed-state refresh reads from the data home and the credential store.
struct InstalledRead {
  game::StatusSnapshot status;
  store::Pointers pointers;
  std::vector<std::string> release_notes;
  bool sign_in_set_up = false;
  // For the Settings page, which reads no file while it draws.
  std::optional<std::filesystem::path> vantide_files;
  std::optional<std::uint64_t> data_home_free_space;
  // A game started by another window or a command runs (its game lock says so).
  bool game_elsewhere = false;
  // Looked at again once a preparation by another window or command has ended.
  std::optional<bool> prepared{};
  // The play history as its file holds it, with the games other windows and the command line
  // counted.
  game::History history{};
  // Of the folders checks found damaged, those another folder has replaced since (or that are gone).
  std::vector<VersionFolder> replaced{};
  friend bool operator==(const InstalledRead&, const InstalledRead&) = default;
};

// The window's changes of the installed versions, each a job under the data home's lock.
enum class VersionChange : std::uint8_t { Install, RollBack, Apply };

// What a job's failure does in the window, named where the job starts: the busy state it
// clears and where its sentence shows (under the Play button, a notice, its dialog or list).
// A plain function: it runs on the window's thread and holds nothing of the job's.
using JobFailure = void (*)(LauncherState& state, std::string text);

// What a settings save tells the player once its write has come back.
struct SettingsSaveReason {
  enum class Kind : std::uint8_t {
    Settings,  // the Settings page's save: a failure is an error
    Choice,    // a choice kept for this run (a folder, a version to skip): a failure warns
    Name,      // the player's name: "You play as {}.", or the failure
    Auto,      // the periodic save: a failure warns once, until a save works again
  };
  Kind kind = Kind::Settings;
  std::string name{};  // the name saved
  friend bool operator==(const SettingsSaveReason&, const SettingsSaveReason&) = default;
};

// What follows a wardrobe edit in the window (the pick, the notice), run when its answer is
// applied.
using AfterLibraryChange = std::function<void(LauncherState&)>;

// What the player reads when a job failed in a way it could not report itself.
inline constexpr std::string_view JOB_NOT_STARTED = "Could not start a background task.";

// Play's own messages (LaunchReady, GameStarted) are declared beside it, in play_flow.hpp.
namespace message {
struct Progress {
  JobProgress progress;
};
struct Prepared {
  std::expected<void, std::string> outcome;
  bool prepared = false;  // checked on the job after a success: the check runs the preparer
};
// The sign-in job's messages name their attempt (the stop source it shares with its dialog),
// so that a cancelled attempt cannot fill in the dialog of the attempt that replaced it.
using SignInAttempt = std::shared_ptr<const std::stop_source>;
struct SignInCode {
  auth::DeviceCode code;
  SignInAttempt attempt;
};
struct SignedIn {
  std::expected<auth::CompletedSignIn, std::string> outcome;
  SignInAttempt attempt;
};
// The new launcher a live sync fetched has been started (the window then closes), or why not.
struct LauncherRestarted {
  std::expected<void, std::string> outcome;
};
// The game's log, read on a job: shown in its dialog, or copied.
struct LogRead {
  std::string text;
  bool copy = false;
};
// The stored Microsoft account forgotten on a job (a player's sign-out).
struct SignedOut {
  std::expected<auth::SignedOut, std::string> outcome;
};
// The launcher-account session could not be kept in the system keyring.
struct SessionNotSaved {};
struct FaceReady {
  std::expected<std::vector<std::uint8_t>, std::string> face;
  std::string key;  // the skin address the face was made for
};
// Pictures of the wardrobe, read and checked on a job for the frame to upload.
struct PicturesRead {
  std::vector<std::pair<PictureWanted, PictureOutcome>> pictures;
};
// A run of the catalogue's downloads has ended: its pictures may be there now.
struct CataloguePicturesWritten {};
struct CatalogueLoaded {
  std::vector<std::string> errors;  // one per failed cape, in catalogue order
  std::uint64_t loaded = 0;
  std::uint64_t total = 0;
};
struct ReleaseUpdate {
  UpdateState state;
};
struct FilesVerified {
  std::expected<std::string, std::string> outcome{};  // the confirmation, or the failure
  bool installed = true;                              // false: no version to check
  std::string version{};                              // the version checked
  std::optional<FolderIdentity> folder{};             // the folder checked
  // The failure is the files' own (a file missing, changed or unlisted), not the manifest's:
  // fetching them again mends it.
  bool damaged = false;
};
struct LiveUpdate {
  // A fetched launcher to restart into, or nothing when the game is current and ready.
  std::expected<std::optional<std::filesystem::path>, std::string> outcome;
  // The failure was the launcher's own update: the game was left as it was.
  bool launcher_failed = false;
  // Unless the game is ready: whether the game as installed is prepared.
  bool prepared = false;
  // A sync that mended the installed files checks them again once it has ended well.
  std::optional<FilesVerified> files_checked{};
  // A sync that left the game current: the version it made current, the release's.
  std::optional<std::string> release{};
};
struct LiveChecked {
  std::expected<bool, std::string> outcome;  // true: a live sync is needed
  std::optional<std::string> release{};      // the release's version, once its record was read
};
struct StorageMeasured {
  std::vector<StorageRow> rows;
};
// An installed-state read with the roster, sent only when it differs from what is shown.
struct InstalledRefreshed {
  InstalledRead read;
  std::optional<RosterRead> roster;     // none: the roster's files are those of the read shown
  std::uint64_t generation = 0;         // the installed reads started before it, and it
  std::uint64_t roster_generation = 0;  // the roster reads and changes started before it, and it
};
// The stored sign-in as the keyring answered, read on a job of its own so that a keyring that
// does not answer holds up nothing else; sent when it differs from what is shown.
struct AccountRead {
  std::optional<auth::Account> account;
  std::uint64_t generation = 0;  // the account reads started before it, and it
};
// A change of the roster from the window, made on a job.
struct RosterChanged {
  RosterRead roster;
  std::uint64_t generation = 0;
  std::optional<Action> then{};  // what the change asks for next (a play)
  bool notify_errors = false;    // its failure is told as a notice too
};
// The launcher-account session found in the credential store at start.
struct StoredSession {
  std::string token;
};
// The end of a version change: the version now current (none: Apply found nothing
// pending), or the failure's sentence.
struct VersionChanged {
  VersionChange change = VersionChange::Install;
  std::expected<std::optional<std::string>, std::string> outcome;
  std::optional<std::string> left_behind{};  // RollBack: the version it went back from
  bool prepared = false;                     // checked on the job once the change is made
};
struct RouteProbed {
  // The route changed while the ask ran: its answer says nothing about the new one.
  bool route_changed = false;
  std::expected<game::RealmAnswer, std::string> answer;
};
// A file dialog asked on a job has answered: the paths chosen (none: cancelled), or the
// window's own chooser to show where the desktop has none.
struct FileDialogAnswered {
  std::vector<std::filesystem::path> chosen;
  std::optional<FileChooser> own_chooser;
  AfterFileDialog then;
};
// A settings write has come back: the settings now in the file (with what someone else changed
// there meanwhile), or the failure. Saves asked for while it waited were folded into it.
struct SettingsSaved {
  std::expected<store::Settings, std::error_code> outcome;
  store::Settings asked;  // the window's copy it wrote
  std::vector<SettingsSaveReason> reasons;
  std::uint64_t generation = 0;  // the newest save it holds
};
// A look at the disk for the window's own file chooser: a folder's listing, or what is at the
// path a file would be saved to.
struct ChooserLooked {
  ChooserSeen seen;
};
// A wardrobe edit has been made on a job: the library as it left it, and what follows.
struct LibraryChanged {
  std::variant<wardrobe::SkinLibrary, wardrobe::CapeLibrary> library;
  AfterLibraryChange then;
};
// The folder chosen for Vantide's game files, and whether it holds them.
struct VantideFolderLooked {
  std::filesystem::path folder;
  bool holds_files = false;
};
// A job ended without its own last word (it threw, or no thread could be had for it): the
// failure its start named clears its busy state and shows the sentence.
struct JobFailed {
  JobFailure failure = nullptr;
  std::string text;
};
}  // namespace message

using TaskMessage =
    std::variant<message::Progress, message::Prepared, message::SignInCode, message::SignedIn,
                 message::LaunchReady, message::GameStarted, message::LauncherRestarted, message::FaceReady,
                 message::CatalogueLoaded, message::ReleaseUpdate, message::LiveUpdate, message::LiveChecked,
                 message::FilesVerified, message::StorageMeasured, message::RouteProbed,
                 message::InstalledRefreshed, message::AccountRead, message::StoredSession,
                 message::VersionChanged, message::JobFailed, message::PicturesRead,
                 message::CataloguePicturesWritten, message::RosterChanged, message::FileDialogAnswered,
                 message::LogRead, message::SignedOut, message::SessionNotSaved, message::SettingsSaved,
                 message::ChooserLooked, message::LibraryChanged, message::VantideFolderLooked>;

}  // namespace loader::app
