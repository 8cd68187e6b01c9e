#include "app/state/wardrobe_state.hpp"

#include "app/state/launcher_state.hpp"
#include "app/state/overloaded.hpp"

namespace loader::app {

namespace {

struct Region {
  int x0, x1, y0, y1;
  std::uint32_t rgb;
};

// Painted in order; later regions cover earlier ones.
constexpr Region PLAIN_FIGURE[] = {
    {0, 32, 0, 16, 0xC49876},   {8, 16, 0, 8, 0x4A3428},    {0, 32, 8, 11, 0x4A3428},
    {24, 32, 11, 16, 0x4A3428}, {16, 40, 16, 32, 0x46568C}, {40, 56, 16, 32, 0x46568C},
    {44, 56, 26, 32, 0xC49876}, {32, 48, 48, 64, 0x46568C}, {36, 48, 58, 64, 0xC49876},
    {0, 16, 16, 32, 0x343248},  {0, 16, 28, 32, 0x3C2C22},  {16, 32, 48, 60, 0x343248},
    {16, 32, 60, 64, 0x3C2C22}, {9, 10, 12, 13, 0xFFFFFF},  {14, 15, 12, 13, 0xFFFFFF},
    {10, 11, 12, 13, 0x3C508C}, {13, 14, 12, 13, 0x3C508C},
};

}  // namespace

std::vector<std::uint8_t> paint_plain_figure() {
  std::vector<std::uint8_t> rgba(64 * 64 * 4, 0);
  for (const Region& r : PLAIN_FIGURE)
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x) {
        auto* p = &rgba[(static_cast<std::size_t>(y) * 64 + x) * 4];
        p[0] = std::uint8_t(r.rgb >> 16);
        p[1] = std::uint8_t(r.rgb >> 8);
        p[2] = std::uint8_t(r.rgb);
        p[3] = 255;
      }
  return rgba;
}

void apply_wardrobe_edit(WardrobeState& wardrobe, WardrobeEdit edit) {
  namespace we = wardrobe_edit;
  SkinPicker& skins = wardrobe.skin_picker;
  CapePicker& capes = wardrobe.cape_picker;
  std::visit(
      Overloaded{
          [&](we::SkinSearch& e) { skins.search = std::move(e.text); },
          [&](we::CapeSearch& e) { capes.search = std::move(e.text); },
          [&](we::SkinName& e) { skins.name_field = std::move(e.text); },
          [&](we::SkinArms& e) { skins.arm_model = e.model; },
          [&](we::CapeName& e) { capes.name_field = std::move(e.text); },
          [&](we::CapeList& e) { capes.show_catalogue = e.catalogue; },
          [&](we::CapeCategory& e) { capes.category = std::move(e.category); },
          [&](we::ConfirmRemove& e) { (e.skins ? skins.confirm_remove : capes.confirm_remove) = e.confirm; },
          [&](we::ClearPick& e) {
            if (e.skins) {
              skins.picked.reset();
              skins.confirm_remove = false;
            } else {
              capes.picked.reset();
              capes.confirm_remove = false;
            }
          },
      },
      edit);
}

void load_pictures(LauncherState& state, const std::vector<PictureWanted>& pictures) {
  WardrobeState& w = state.wardrobe;
  EffectsUploader uploader(state.effects());
  glance_at_catalogue_folder(w.cape_picker, state.data_home());
  for (const PictureWanted& wanted : pictures) {
    if (wanted.skin)
      (void)skin_thumbnail(w.skin_picker, uploader, state.data_home(), wanted.id);
    else
      (void)cape_thumbnail(w.cape_picker, uploader, state.data_home(), wanted.id, wanted.from_catalogue);
  }
  end_cape_glance(w.cape_picker);
}

void apply_message(LauncherState& state, message::CatalogueLoaded& m) {
  CapePicker& capes = state.wardrobe.cape_picker;
  capes.catalogue_errors = std::move(m.errors);
  capes.catalogue_loaded = m.loaded;
  capes.catalogue_total = m.total;
  capes.catalogue_loading = false;
}

}  // namespace loader::app
