// The messages of the window's background jobs. Jobs never touch the window's state: they
// send these on one channel, and the frame applies them in arrival order.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "app/state/window_types.hpp"
#include "auth/account.hpp"
#include "auth/microsoft.hpp"
#include "auth/services_chain.hpp"
#include "game/readiness.hpp"
#include "game/realm.hpp"
#include "store/versions.hpp"

namespace loader::app {

// How the play job's sign-in came out: none (sign-in not set up: offline play), the written
// session file, or a failure whose kind says whether the stored sign-in is still good.
using SessionOutcome = std::variant<std::monostate, std::filesystem::path, auth::RefreshError>;

// What the installed-state refresh reads from the data home and the credential store.
struct InstalledRead {
  game::StatusSnapshot status;
  std::optional<auth::Account> account;
  store::Pointers pointers;
  std::vector<std::string> release_notes;
  bool sign_in_set_up = false;
  // For the Settings page, which reads no file while it draws.
  std::optional<std::filesystem::path> vantide_files;
  std::optional<std::uint64_t> data_home_free_space;
  friend bool operator==(const InstalledRead&, const InstalledRead&) = default;
};

// The window's changes of the installed versions, each a job under the data home's lock.
enum class VersionChange : std::uint8_t { Install, RollBack, Apply };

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
struct LaunchReady {
  PlayTarget target;
  SessionOutcome session;
  // The stored account once the sign-in was refreshed, read by the job so that the start on
  // the window thread never waits for the credential store.
  std::optional<auth::Account> account{};
};
struct FaceReady {
  std::expected<std::vector<std::uint8_t>, std::string> face;
  std::string key;  // the skin address the face was made for
};
struct CatalogueLoaded {
  std::vector<std::string> errors;  // one per failed cape, in catalogue order
  std::uint64_t loaded = 0;
  std::uint64_t total = 0;
};
struct ReleaseUpdate {
  UpdateState state;
};
struct LiveUpdate {
  // A fetched launcher to restart into, or nothing when the game is current and ready.
  std::expected<std::optional<std::filesystem::path>, std::string> outcome;
};
struct LiveChecked {
  std::expected<bool, std::string> outcome;  // true: a live sync is needed
};
struct FilesVerified {
  std::expected<std::string, std::string> outcome;  // the confirmation, or the failure
};
struct StorageMeasured {
  std::vector<StorageRow> rows;
};
// The periodic installed-state read, sent only when it differs from the last one.
struct InstalledRefreshed {
  InstalledRead read;
  std::uint64_t generation = 0;  // the refresh count it was started at; older ones are dropped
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
  game::RealmRoute route;  // remembered when the ask began
  std::expected<game::RealmAnswer, std::string> answer;
};
}  // namespace message

using TaskMessage =
    std::variant<message::Progress, message::Prepared, message::SignInCode, message::SignedIn,
                 message::LaunchReady, message::FaceReady, message::CatalogueLoaded, message::ReleaseUpdate,
                 message::LiveUpdate, message::LiveChecked, message::FilesVerified, message::StorageMeasured,
                 message::RouteProbed, message::InstalledRefreshed, message::StoredSession,
                 message::VersionChanged>;

}  // namespace loader::app
