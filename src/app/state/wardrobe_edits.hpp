// The Wardrobe page's edits of the pickers it shows (the search texts, the name fields, the arm
// model, the list and category shown, a removal waiting for its confirmation, the pick let go)
// and the pictures its tiles ask for: queued by the page, applied by the dispatcher.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "wardrobe/skins.hpp"

namespace loader::app {

namespace wardrobe_edit {
struct SkinSearch {
  std::string text;
  bool operator==(const SkinSearch&) const = default;
};
struct CapeSearch {
  std::string text;
  bool operator==(const CapeSearch&) const = default;
};
struct SkinName {
  std::string text;
  bool operator==(const SkinName&) const = default;
};
struct SkinArms {
  wardrobe::SkinModel model = wardrobe::SkinModel::Classic;
  bool operator==(const SkinArms&) const = default;
};
struct CapeName {
  std::string text;
  bool operator==(const CapeName&) const = default;
};
// "Mine" (false) or "Catalogue" (true).
struct CapeList {
  bool catalogue = false;
  bool operator==(const CapeList&) const = default;
};
struct CapeCategory {
  std::string category;
  bool operator==(const CapeCategory&) const = default;
};
// "Remove" (true) or its "Cancel" (false), for the skin or the cape picked.
struct ConfirmRemove {
  bool skins = true;
  bool confirm = false;
  bool operator==(const ConfirmRemove&) const = default;
};
// The leading tile: nothing picked.
struct ClearPick {
  bool skins = true;
  bool operator==(const ClearPick&) const = default;
};
}  // namespace wardrobe_edit

using WardrobeEdit =
    std::variant<wardrobe_edit::SkinSearch, wardrobe_edit::CapeSearch, wardrobe_edit::SkinName,
                 wardrobe_edit::SkinArms, wardrobe_edit::CapeName, wardrobe_edit::CapeList,
                 wardrobe_edit::CapeCategory, wardrobe_edit::ConfirmRemove, wardrobe_edit::ClearPick>;

// A picture a tile or the figure shows and the caches do not hold yet.
struct PictureWanted {
  bool skin = true;             // a skin's picture, else a cape's
  bool from_catalogue = false;  // a cape of the catalogue
  std::string id;
  bool operator==(const PictureWanted&) const = default;
};

// A skin's or cape's picture as read and checked, ready to upload (straight RGBA rows), or
// why it cannot be shown.
struct PictureRead {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};
using PictureOutcome = std::expected<PictureRead, std::string>;

}  // namespace loader::app
