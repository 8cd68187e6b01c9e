#include "app/state/wardrobe_state.hpp"

#include "app/state/cape_actions.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/overloaded.hpp"

namespace loader::app {

namespace {

// A half-open rectangle [x0,x1)×[y0,y1) in the 64×64 picture, filled with one 0xRRGGBB colour.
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

// Builds a 64×64 RGBA picture, four bytes per pixel and row by row. Pixels no region covers keep
// alpha 0, which makes them transparent. Example: pixel (9,12) starts at byte (12*64+9)*4 = 3108.
std::vector<std::uint8_t> paint_plain_figure() {
  std::vector<std::uint8_t> rgba(64 * 64 * 4, 0);
  for (const Region& r : PLAIN_FIGURE)
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x) {
        auto* p = &rgba[(static_cast<std::size_t>(y) * 64 + x) * 4];
        // Splits 0xRRGGBB into its bytes: 0xC49876 gives 0xC4, 0x98 and 0x76.
        p[0] = std::uint8_t(r.rgb >> 16);
        p[1] = std::uint8_t(r.rgb >> 8);
        p[2] = std::uint8_t(r.rgb);
        p[3] = 255;
      }
  return rgba;
}

// Each edit sets one field of one picker. The edit is taken by value so its strings can be moved
// out.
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
            // Clearing the pick also cancels a removal awaiting confirmation, since that removal
            // was of the picked item.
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

namespace {

// A pictures job failed: what it was reading is not asked for again (a broken skin shows its
// glyph, a cape stays missing until the catalogue or the library changes).
void pictures_failed(LauncherState& state, std::string text) {
  WardrobeState& w = state.wardrobe;
  // Each skin gets its error text as its thumbnail entry, replacing any earlier one, so the
  // thumbnails check in load_pictures skips it from now on.
  for (const std::string& id : w.skin_picker.loading) w.skin_picker.thumbnails.insert_or_assign(id, text);
  w.skin_picker.loading.clear();
  // merge moves over only keys missing does not hold yet; the clear drops the rest.
  w.cape_picker.missing.merge(w.cape_picker.loading);
  w.cape_picker.loading.clear();
}

}  // namespace

void load_pictures(LauncherState& state, const std::vector<PictureWanted>& pictures) {
  WardrobeState& w = state.wardrobe;
  std::vector<PictureWanted> to_read;
  for (const PictureWanted& wanted : pictures) {
    if (wanted.skin) {
      // A skin is skipped when it is already cached. It is also skipped when insert reports it
      // already loading; otherwise that insert marks it as loading.
      if (w.skin_picker.thumbnails.contains(wanted.id) || !w.skin_picker.loading.insert(wanted.id).second)
        continue;
    } else {
      // Capes are tracked by the key cape_picture_key builds from the id and from_catalogue, and
      // are skipped when already marked missing.
      std::string key = cape_picture_key(wanted.id, wanted.from_catalogue);
      if (w.cape_picker.thumbnails.contains(key) || w.cape_picker.missing.contains(key) ||
          !w.cape_picker.loading.insert(std::move(key)).second)
        continue;
    }
    to_read.push_back(wanted);
  }
  if (to_read.empty()) return;
  // pictures_failed handles the job's failure. The job reads only what it captured by value: the
  // data home, the catalogue and the list.
  state.start_job(pictures_failed, [home = state.data_home(), catalogue = w.cape_picker.catalogue,
                                    to_read = std::move(to_read)](const JobLink& link) {
    message::PicturesRead read;
    for (const PictureWanted& wanted : to_read) {
      // When a stop is asked for, nothing is posted and the pictures read so far are dropped.
      if (link.stop.stop_requested()) return;
      read.pictures.emplace_back(
          wanted, wanted.skin ? read_skin_picture(home, wanted.id)
                              : read_cape_picture(home, catalogue, wanted.id, wanted.from_catalogue));
    }
    post_and_repaint(link, std::move(read));
  });
}

void apply_message(LauncherState& state, message::PicturesRead& m) {
  // One uploader serves the whole batch.
  EffectsUploader uploader(state.effects());
  for (auto& [wanted, picture] : m.pictures) {
    if (wanted.skin)
      store_skin_picture(state.wardrobe.skin_picker, uploader, wanted.id, std::move(picture));
    else
      store_cape_picture(state.wardrobe.cape_picker, uploader, wanted.id, wanted.from_catalogue,
                         std::move(picture));
  }
}

void apply_message(LauncherState& state, message::CataloguePicturesWritten&) {
  forget_missing_capes(state.wardrobe.cape_picker, true);
}

void apply_message(LauncherState& state, message::CatalogueLoaded& m) {
  CapePicker& capes = state.wardrobe.cape_picker;
  // All the catalogue fields are set, and loading is cleared, before tell_catalogue_outcome is
  // called.
  forget_missing_capes(capes, true);
  capes.catalogue_errors = std::move(m.errors);
  capes.catalogue_loaded = m.loaded;
  capes.catalogue_total = m.total;
  capes.catalogue_loading = false;
  tell_catalogue_outcome(state);
}

}  // namespace loader::app
