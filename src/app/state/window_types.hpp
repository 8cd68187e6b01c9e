// The window's small shared value types: what buttons queue, the open dialog, the version
// card's state, the running job's progress, the storage rows and the play job's target.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/state/account_panel.hpp"
#include "app/state/character_actions.hpp"
#include "app/state/file_chooser.hpp"
#include "app/state/skin_actions.hpp"
#include "app/state/wardrobe_edits.hpp"
#include "auth/microsoft.hpp"
#include "auth/service_client.hpp"
#include "store/settings.hpp"

namespace loader::game {
// What pressing the Play button does (defined with the readiness snapshot).
enum class PlayButtonKind : std::uint8_t;
}  // namespace loader::game

namespace loader::app {

// The Wardrobe page's cape actions, defined with that page.
struct CapeAction;
class LauncherState;

enum class Page : std::uint8_t { Home = 0, Characters = 1, Wardrobe = 2, Settings = 3, About = 4 };

// The start page named by REVOVAVOVIV_LOADER_PAGE (exact, case-sensitive): Home otherwise.
Page start_page_from(const char* value);

// ---- actions -----------------------------------------------------------------------------

namespace action {
struct OpenAccount {
  bool operator==(const OpenAccount&) const = default;
};
struct StatusButton {
  game::PlayButtonKind kind;
  bool operator==(const StatusButton&) const = default;
};
struct Play {
  std::string world;  // folder name of a solo world
  bool operator==(const Play&) const = default;
};
struct PlayRealmOrSolo {
  bool operator==(const PlayRealmOrSolo&) const = default;
};
struct ShowPage {
  Page page;
  bool operator==(const ShowPage&) const = default;
};
struct SignIn {
  bool operator==(const SignIn&) const = default;
};
struct SignOut {
  bool operator==(const SignOut&) const = default;
};
struct ChooseGameFiles {
  bool operator==(const ChooseGameFiles&) const = default;
};
struct InstallBundle {
  bool operator==(const InstallBundle&) const = default;
};
struct OpenFolder {
  std::filesystem::path folder;
  bool operator==(const OpenFolder&) const = default;
};
struct OpenLink {
  std::string url;  // a fixed address built into the program, or the sign-in page's
  bool operator==(const OpenLink&) const = default;
};
struct CopyLog {
  bool operator==(const CopyLog&) const = default;
};
struct ViewLog {
  bool operator==(const ViewLog&) const = default;
};
struct RollBack {
  bool operator==(const RollBack&) const = default;
};
struct ApplyUpdate {
  bool operator==(const ApplyUpdate&) const = default;
};
struct CheckForUpdate {
  bool operator==(const CheckForUpdate&) const = default;
};
struct ShowReleaseNotes {
  bool operator==(const ShowReleaseNotes&) const = default;
};
struct CheckFiles {
  bool operator==(const CheckFiles&) const = default;
};
struct PrepareAgain {
  bool operator==(const PrepareAgain&) const = default;
};
struct MeasureStorage {
  bool operator==(const MeasureStorage&) const = default;
};
// The Settings page's controls changed the settings: these are the settings now.
struct SaveSettings {
  store::Settings settings;
  bool operator==(const SaveSettings&) const = default;
};
struct Skin {
  SkinAction action;
  bool operator==(const Skin&) const = default;
};
struct Cape {
  // Shared so that the page's own type stays its own; the action is owned all the same.
  std::shared_ptr<const CapeAction> action;
  bool operator==(const Cape&) const = default;
};
struct AskRealm {
  bool operator==(const AskRealm&) const = default;
};
struct ChangeName {
  bool operator==(const ChangeName&) const = default;
};
struct SaveName {
  std::string name;
  bool operator==(const SaveName&) const = default;
};
struct CloseModal {
  bool operator==(const CloseModal&) const = default;
};
struct CopyText {
  std::string text;
  bool operator==(const CopyText&) const = default;
};
// The window's own file chooser was confirmed: what its ask named follows with these.
struct FileChosen {
  std::vector<std::filesystem::path> paths;
  bool operator==(const FileChosen&) const = default;
};
// A launcher-account panel's button: one request to the account service.
struct AccountRequest {
  auth::ServiceMethod method;
  std::string path;
  std::optional<nlohmann::json> body;
  bool operator==(const AccountRequest&) const = default;
};
// The launcher-account panel shows another of its forms (its fields emptied).
struct AccountForm {
  AccountPanelMode mode = AccountPanelMode::SignInForm;
  bool operator==(const AccountForm&) const = default;
};
// A step of the window's own file chooser.
struct Chooser {
  ChooserStep step;
  bool operator==(const Chooser&) const = default;
};
struct Wardrobe {
  WardrobeEdit edit;
  bool operator==(const Wardrobe&) const = default;
};
// The tiles and the figure in sight show pictures the caches do not hold yet.
struct ShowPictures {
  std::vector<PictureWanted> pictures;
  bool operator==(const ShowPictures&) const = default;
};
struct Character {
  CharacterAction action;
  bool operator==(const Character&) const = default;
};
}  // namespace action

// The variants' order is fixed: index n is the action numbered n.
using Action = std::variant<action::OpenAccount, action::StatusButton, action::Play, action::PlayRealmOrSolo,
                            action::ShowPage, action::SignIn, action::SignOut, action::ChooseGameFiles,
                            action::InstallBundle, action::OpenFolder, action::OpenLink, action::CopyLog,
                            action::ViewLog, action::RollBack, action::ApplyUpdate, action::CheckForUpdate,
                            action::ShowReleaseNotes, action::CheckFiles, action::PrepareAgain,
                            action::MeasureStorage, action::SaveSettings, action::Skin, action::Cape,
                            action::AskRealm, action::ChangeName, action::SaveName, action::CloseModal,
                            action::CopyText, action::FileChosen, action::AccountRequest, action::AccountForm,
                            action::Chooser, action::Wardrobe, action::ShowPictures, action::Character>;
// What widgets queue during a frame, run in order after it.
using ActionList = std::vector<Action>;

// ---- dialogs -----------------------------------------------------------------------------

// What follows a file dialog, named by the code that asks for it: run once, with the paths the
// player chose. A cancelled dialog runs nothing.
using AfterFileDialog = std::function<void(LauncherState& state, std::vector<std::filesystem::path> chosen)>;

namespace modal {
struct Account {};
struct MicrosoftSignIn {
  std::optional<auth::DeviceCode> code;  // none while waiting for one
  std::optional<std::string> error;
  std::chrono::steady_clock::time_point opened{};
  // Shared with the one sign-in job this dialog started, which it stops; it outlives the
  // dialog as long as the job holds it.
  std::shared_ptr<std::stop_source> cancel = std::make_shared<std::stop_source>();
};
struct GameLog {
  std::string text;
};
struct ReleaseNotes {
  std::string version;
  std::vector<std::string> notes;
};
struct PlayerName {
  std::string name;
};
// The window's own file chooser, and what follows once the player has chosen.
struct FileChooser {
  ::loader::app::FileChooser chooser;
  AfterFileDialog then;
};
}  // namespace modal

// At most one dialog is open; assigning another releases the one before.
using ModalDialog = std::variant<modal::Account, modal::MicrosoftSignIn, modal::GameLog, modal::ReleaseNotes,
                                 modal::PlayerName, modal::FileChooser>;

// ---- version card ------------------------------------------------------------------------

namespace update_state {
struct NoReleaseAddress {};
struct NotChecked {};
struct Checking {};
struct Downloading {
  float fraction = 0;
};
struct UpToDate {};
struct Downloaded {
  std::string version;
  std::vector<std::string> notes;
};
struct NeedsNewerLauncher {
  std::string version;
};
struct Failed {
  std::string text;
};
}  // namespace update_state

using UpdateState =
    std::variant<update_state::NoReleaseAddress, update_state::NotChecked, update_state::Checking,
                 update_state::Downloading, update_state::UpToDate, update_state::Downloaded,
                 update_state::NeedsNewerLauncher, update_state::Failed>;

// ---- jobs --------------------------------------------------------------------------------

struct JobProgress {
  std::string status;  // the Play button's headline while the job runs
  std::string detail;  // the current step, as the back end words it
  float fraction = 0;  // 0 to 1; NaN when only the texts change
};

// Which folder stands under a version's name. Every road that puts a whole copy of a version in
// place (the window, a command, another window) puts another folder there.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};
// None when nothing stands there.
std::optional<FolderIdentity> folder_identity(const std::filesystem::path& folder);
// A version's folder as a check saw it.
struct VersionFolder {
  std::string version;
  FolderIdentity folder;
  friend bool operator==(const VersionFolder&, const VersionFolder&) = default;
};

struct StorageRow {
  std::filesystem::path folder;
  std::string_view title;
  std::string_view description;
  std::uint64_t size = 0;
};

namespace play_target {
struct Solo {};
struct World {
  std::string folder;
};
struct Realm {
  std::string address;  // host:port
};
}  // namespace play_target

using PlayTarget = std::variant<play_target::Solo, play_target::World, play_target::Realm>;

}  // namespace loader::app
