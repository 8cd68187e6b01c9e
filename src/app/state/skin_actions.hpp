// The Wardrobe page's skin actions: what its skin controls queue, and the arm of the
// dispatcher that runs them after the frame. It keeps the skin editor in step with the
// library and reports every outcome as a notice once the edit's job has answered.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "wardrobe/skins.hpp"

namespace loader::app {

class LauncherState;

namespace skin_action {
struct AddSkins {
  bool operator==(const AddSkins&) const = default;
};
struct ImportSkin {
  std::filesystem::path file;
  bool operator==(const ImportSkin&) const = default;
};
struct TrySkin {
  std::string id;
  bool operator==(const TrySkin&) const = default;
};
struct WearSkin {
  std::string id;
  std::string name;
  wardrobe::SkinModel model;
  bool operator==(const WearSkin&) const = default;
};
struct WearDefaultSkin {
  bool operator==(const WearDefaultSkin&) const = default;
};
struct RenameSkin {
  std::string id;
  std::string name;
  wardrobe::SkinModel model;
  bool operator==(const RenameSkin&) const = default;
};
struct ExportSkin {
  std::string id;
  bool operator==(const ExportSkin&) const = default;
};
struct RemoveSkin {
  std::string id;
  bool operator==(const RemoveSkin&) const = default;
};
}  // namespace skin_action

using SkinAction = std::variant<skin_action::AddSkins, skin_action::ImportSkin, skin_action::TrySkin,
                                skin_action::WearSkin, skin_action::WearDefaultSkin, skin_action::RenameSkin,
                                skin_action::ExportSkin, skin_action::RemoveSkin>;

// Runs one skin action on the GUI thread: picks and dialogs at once, the library's edits on
// jobs in the order asked.
void run_skin_action(LauncherState& state, SkinAction action);

}  // namespace loader::app
