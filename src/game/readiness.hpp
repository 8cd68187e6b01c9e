// The launcher's readiness in one snapshot, the Play button derived from it by a fixed
// order of tests, and the home page's status rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game/realm.hpp"
#include "platform/credential_store.hpp"
#include "platform/disk.hpp"
#include "store/bundle.hpp"
#include "store/settings.hpp"

namespace loader::game {

enum class AccountState : std::uint8_t { SignedOut, SignedIn, Offline };

struct JobProgressView {
  std::string status;
  std::string detail;
  float fraction = 0;
  friend bool operator==(const JobProgressView&, const JobProgressView&) = default;
};

struct StatusSnapshot {
  std::optional<std::uint64_t> free_space;
  std::string drive;
  std::optional<std::string> installed;
  // Why this launcher will not start the installed version (its manifest fails this build's
  // check, a signature made with another key for one); none when it would.
  std::optional<std::string> installed_refusal;
  std::optional<std::string> pending;
  std::optional<JobProgressView> progress;
  std::optional<std::string> offline_name;
  std::optional<std::string> error;
  RealmStatus realm;
  bool vantide_found = false;
  bool prepared = false;
  // Another window or command prepares the game now (its preparation turn is held).
  bool preparing = false;
  bool running = false;
  // Built with a release key: solo play is worded for players rather than developers.
  bool release_build = false;
  AccountState account = AccountState::Offline;
  friend bool operator==(const StatusSnapshot&, const StatusSnapshot&) = default;
};

enum class PlayButtonKind : std::uint8_t {
  None,
  FindVantide,
  Prepare,
  SignIn,
  ChooseName,
  Play,
  FreeUpSpace,
  TryAgain
};

struct PlayButton {
  std::string label;
  std::string subtitle;
  std::optional<float> progress;
  bool enabled = false;
  PlayButtonKind kind = PlayButtonKind::None;
  friend bool operator==(const PlayButton&, const PlayButton&) = default;
};

struct StatusRow {
  std::string value;
  std::string label;
  std::uint8_t tone = 0;  // 0 done, 1 the next step, 2 waiting on something else, 4 not available
  friend bool operator==(const StatusRow&, const StatusRow&) = default;
};

inline constexpr std::uint64_t PREPARE_SPACE_FLOOR = 3ull << 30;
inline constexpr std::uint64_t PLAY_SPACE_FLOOR = 1ull << 30;

// What the snapshot reads besides the data home, handed in so tests can fake it.
struct SnapshotSources {
  RealmEndpoints endpoints;
  platform::CredentialStore* credentials = nullptr;  // null: the system's store
  platform::FreeSpaceProbe free_space = platform::system_free_space();
  // Whether a sign-in is stored, when the caller knows it already (the window asks the keyring
  // on a job of its own); none: the credential store is asked.
  std::optional<bool> signed_in{};
  bool release_build = false;
  // The bundles this build starts: the installed version's manifest is checked with it.
  store::BundleTrust trust = store::BundleTrust::developer();
};

StatusSnapshot status_snapshot(const store::SettingsStore& store, bool prepared, bool running,
                               const SnapshotSources& sources);

// How the free-space rows name where the space is: a drive letter ("C:\") for a path that
// starts with one, else the whole path.
std::string drive_text(const std::filesystem::path& path);

PlayButton play_button(const StatusSnapshot& snapshot);
std::vector<StatusRow> home_status_rows(const StatusSnapshot& snapshot);

std::string ago_text(std::uint64_t count, std::string_view unit);
std::string duration_text(std::uint64_t seconds);

}  // namespace loader::game
