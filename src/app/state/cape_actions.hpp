// The Wardrobe page's cape actions: what its buttons and tiles queue, and the handler that
// the dispatcher runs after the frame. It keeps the cape editor in step with the library,
// reports every outcome as a notice and carries a newly worn cape over to the selected
// character.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/state/desktop.hpp"
#include "app/state/window_types.hpp"
#include "wardrobe/capes.hpp"
#include "wardrobe/catalogue.hpp"

namespace loader::app {

class LauncherState;
struct WindowConfig;

namespace cape_action {
struct AddCapes {};
struct ImportCape {
  std::filesystem::path file;
};
struct AddStarterDesigns {};
struct LoadCatalogue {};
struct TryCape {
  bool from_catalogue = false;
  std::string id;
};
struct WearCape {};
struct SaveCape {};
struct WearNoCape {};
struct ExportCape {};
struct RemoveCape {};
}  // namespace cape_action

// The variants' order is fixed: index n is the cape action numbered n.
using CapeActionValue =
    std::variant<cape_action::AddCapes, cape_action::ImportCape, cape_action::AddStarterDesigns,
                 cape_action::LoadCatalogue, cape_action::TryCape, cape_action::WearCape,
                 cape_action::SaveCape, cape_action::WearNoCape, cape_action::ExportCape,
                 cape_action::RemoveCape>;

struct CapeAction {
  CapeActionValue value;
};

// The window action that carries a cape action.
Action cape_action_of(CapeActionValue value);

// Dialogs for the cape handler that answer at once (a cancelled one gives nothing), in place of
// the window's own, which answer on a later frame.
struct WardrobeServices {
  std::function<std::vector<std::filesystem::path>(std::string_view title, const DialogFilter& filter)>
      open_files;
  std::function<std::optional<std::filesystem::path>(std::string_view title, std::string_view file_name,
                                                     const DialogFilter& filter)>
      save_file;
};

inline constexpr std::string_view CAPE_SAVED_NOTICE =
    "Wardrobe saved. Your cape shows in game from your next launch.";

void run_cape_action(LauncherState& app, const CapeAction& action, const WardrobeServices& services);

// Where the catalogue's pictures come from: the window's texture host, over https.
wardrobe::CapeDownloadSettings catalogue_download_settings(const WindowConfig& config);
// With the window's own services (the wardrobe state's `services`), and the window's dialogs
// for those it has none of.
void run_cape_action(LauncherState& app, const CapeAction& action);
// A catalogue download job that failed: the list shows why, and may be retried.
void catalogue_downloads_failed(LauncherState& app, std::string text);
// A load the player asked for again ends with a notice of how it went; the first says nothing
// beyond the list.
void tell_catalogue_outcome(LauncherState& app);

// The three built-in starter capes: "Crown of Cadia", "Hearthkeeper" and "Aurora".
inline constexpr std::string_view STARTER_DESIGN_NAMES[3] = {"Crown of Cadia", "Hearthkeeper", "Aurora"};
wardrobe::CapeAtlas paint_starter_design(int design);

}  // namespace loader::app
