#include "app/state/skin_actions.hpp"

#include <utility>

#include "app/state/file_dialogs.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/library_changes.hpp"
#include "app/state/overloaded.hpp"
#include "core/atomic_file.hpp"
#include "wardrobe/skins.hpp"

namespace loader::app {

namespace {

namespace fs = std::filesystem;

// After every change that saved, and an export: the face is built again from what is worn now.
void wardrobe_saved(LauncherState& state) {
  rebuild_face(state);
  state.push_notice(NoticeKind::Success, "Wardrobe saved.");
}

AfterLibraryChange report(const std::expected<void, std::string>& outcome) {
  if (!outcome) return change_failed(outcome.error());
  return [](LauncherState& state) { wardrobe_saved(state); };
}

// The files chosen in "Add skin PNGs", each imported as its own change.
void import_skins(LauncherState& state, std::vector<fs::path> files) {
  for (auto& file : files) run_skin_action(state, skin_action::ImportSkin{std::move(file)});
}

// A copy of the skin's PNG at `target`, made in the library's queue: an export asked after a
// removal finds the skin gone.
void export_skin(LauncherState& state, std::string id, fs::path target) {
  // The library may have failed to load while the dialog was open.
  if (state.wardrobe.skin_picker.library.load_failure) return;
  change_skin_library(state,
                      [id = std::move(id), target = std::move(target)](
                          wardrobe::SkinLibrary&, const fs::path& home) -> AfterLibraryChange {
                        auto png = wardrobe::load_skin(home, id);
                        if (!png) return change_failed(std::move(png.error()));
                        auto written = core::write_file_atomic(target, *png);
                        if (!written) return change_failed(written.error().message());
                        return [](LauncherState& state) { wardrobe_saved(state); };
                      });
}

}  // namespace

// The library's own changes run on jobs, one at a time (library_changes.hpp); what they change in
// the picker and tell the player follows when each one's answer is applied.
void run_skin_action(LauncherState& state, SkinAction action) {
  auto& editor = state.wardrobe.skin_picker;
  // A library that failed to load is never written over.
  if (editor.library.load_failure) return;
  using Library = wardrobe::SkinLibrary;
  std::visit(
      Overloaded{
          [&](skin_action::AddSkins&) {
            ask_for_paths(state,
                          {.kind = FileDialogRequest::Kind::OpenFiles,
                           .title = "Add skin PNGs",
                           .filter_name = "Minecraft skin PNG",
                           .extensions = {"png"}},
                          import_skins);
          },
          [&](skin_action::ImportSkin& a) {
            change_skin_library(
                state,
                [file = std::move(a.file)](Library& library, const fs::path& home) -> AfterLibraryChange {
                  auto id = wardrobe::import_skin_file(library, home, file);
                  if (!id) return change_failed(not_added(file, id.error()));
                  // The same picture twice is one skin: the existing one is picked.
                  return [id = std::move(*id)](LauncherState& state) {
                    pick_imported_skin(state.wardrobe.skin_picker, id);
                    wardrobe_saved(state);
                  };
                });
          },
          [&](skin_action::TrySkin& a) { pick_skin(editor, a.id); },
          [&](skin_action::WearSkin& a) {
            change_skin_library(state, [a = std::move(a)](Library& library, const fs::path& home) {
              auto renamed = wardrobe::rename_skin(library, home, a.id, a.name, a.model);
              if (!renamed) return change_failed(std::move(renamed.error()));
              return report(wardrobe::select_skin(library, home, std::string_view(a.id)));
            });
          },
          [&](skin_action::WearDefaultSkin&) {
            change_skin_library(state, [](Library& library, const fs::path& home) -> AfterLibraryChange {
              auto cleared = wardrobe::select_skin(library, home, std::nullopt);
              if (!cleared) return change_failed(std::move(cleared.error()));
              return [](LauncherState& state) {
                state.wardrobe.skin_picker.picked.reset();
                state.wardrobe.skin_picker.confirm_remove = false;
                wardrobe_saved(state);
              };
            });
          },
          [&](skin_action::RenameSkin& a) {
            change_skin_library(state, [a = std::move(a)](Library& library, const fs::path& home) {
              return report(wardrobe::rename_skin(library, home, a.id, a.name, a.model));
            });
          },
          [&](skin_action::ExportSkin& a) {
            ask_for_paths(state,
                          {.kind = FileDialogRequest::Kind::SaveFile,
                           .title = "Export skin PNG",
                           .filter_name = "PNG",
                           .extensions = {"png"},
                           .file_name = "skin.png"},
                          [id = std::move(a.id)](LauncherState& state, std::vector<fs::path> chosen) {
                            export_skin(state, id, std::move(chosen.front()));
                          });
          },
          [&](skin_action::RemoveSkin& a) {
            change_skin_library(
                state, [id = std::move(a.id)](Library& library, const fs::path& home) -> AfterLibraryChange {
                  auto removed = wardrobe::delete_skin(library, home, id);
                  if (!removed) return change_failed(std::move(removed.error()));
                  return [id](LauncherState& state) {
                    forget_removed_skin(state.wardrobe.skin_picker, id);
                    wardrobe_saved(state);
                  };
                });
          },
      },
      action);
}

}  // namespace loader::app
