// The launcher's readiness in one snapshot, the Play button derived from it by a fixed
// order of tests, and the home page's status rows.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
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

// The installed version's verdict (why it will not start, or nothing) kept between snapshots,
// so that the window's periodic refresh does not judge the same signature every few seconds.
// The verdict is made again whenever the version folder, the trust or the identity of the
// manifest or its signature (device, inode, size, modification and change times) differs from
// the files it was made on: a version installed again or signed anew is judged anew. Files
// changed moments before the look are judged again at the next one, since a change within the
// same tick of the file system's clock leaves the same times. Safe from any thread.
class InstalledVerdicts {
 public:
  // The clock the file system stamps its times with.
  using Now = std::function<std::chrono::system_clock::time_point()>;
  explicit InstalledVerdicts(Now now = std::chrono::system_clock::now) : now_(std::move(now)) {}

  // Why the version in `version_dir` will not start under `trust`, as the snapshot words it.
  std::optional<std::string> refusal(const std::filesystem::path& version_dir,
                                     const store::BundleTrust& trust);
  // How many times the manifest was read and judged.
  std::uint64_t checks() const;

 private:
  struct FileStamp {
    int error = 0;  // errno of the look; 0: the file is there
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };
  struct Key {
    std::filesystem::path version_dir;
    store::BundleTrust::Kind trust = store::BundleTrust::Kind::Developer;
    core::Ed25519PublicKey release_key{};
    FileStamp manifest, signature;
    friend bool operator==(const Key&, const Key&) = default;
  };
  static FileStamp stamp(const std::filesystem::path& file);
  static Key key_of(const std::filesystem::path& version_dir, const store::BundleTrust& trust);

  Now now_;
  mutable std::mutex mutex_;
  std::optional<Key> key_;
  std::optional<std::string> refusal_;
  std::uint64_t checks_ = 0;
};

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
  // Where the installed version's verdict is kept between snapshots; null: judged every time.
  InstalledVerdicts* verdicts = nullptr;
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
