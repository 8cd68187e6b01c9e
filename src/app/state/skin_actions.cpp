#include "app/state/skin_actions.hpp"

#include <fmt/format.h>

#include <utility>

#include "app/state/dispatcher.hpp"
#include "app/state/file_dialogs.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/overloaded.hpp"
#include "core/atomic_file.hpp"
#include "wardrobe/skins.hpp"

namespace loader::app {

namespace {

// After every change that saved: the face is cut again from what is worn now.
void wardrobe_saved(LauncherState& state) {
  // The old face goes too: with no skin worn any more there is nothing to rebuild, and a kept
  // texture would go on showing the skin taken off.
  state.accounts.face_key.reset();
  state.accounts.face_picture.reset();
  refresh_face(state);
  state.push_notice(NoticeKind::Success, "Wardrobe saved.");
}

void report(LauncherState& state, const std::expected<void, std::string>& outcome) {
  if (outcome)
    wardrobe_saved(state);
  else
    state.push_notice(NoticeKind::Error, outcome.error());
}

}  // namespace

void run_skin_action(LauncherState& state, double input_time, SkinAction action) {
  auto& editor = state.wardrobe.skin_picker;
  // A library that failed to load is never written over.
  if (editor.library.load_failure) return;
  const auto& home = state.data_home();
  std::visit(Overloaded{
                 [&](skin_action::AddSkins&) {
                   auto files = ask_for_paths(state,
                                              {.kind = FileDialogRequest::Kind::OpenFiles,
                                               .title = "Add skin PNGs",
                                               .filter_name = "Minecraft skin PNG",
                                               .extensions = {"png"}},
                                              action::Skin{skin_action::AddSkins{}});
                   for (auto& file : files)
                     run_action(state, input_time, action::Skin{skin_action::ImportSkin{std::move(file)}});
                 },
                 [&](skin_action::ImportSkin& a) {
                   auto id = wardrobe::import_skin_file(editor.library, home, a.file);
                   if (!id) {
                     state.push_notice(NoticeKind::Error, std::move(id.error()));
                     return;
                   }
                   pick_imported_skin(editor, *id);
                   wardrobe_saved(state);
                 },
                 [&](skin_action::TrySkin& a) { pick_skin(editor, a.id); },
                 [&](skin_action::WearSkin& a) {
                   auto renamed = wardrobe::rename_skin(editor.library, home, a.id, a.name, a.model);
                   if (!renamed) {
                     state.push_notice(NoticeKind::Error, std::move(renamed.error()));
                     return;
                   }
                   report(state, wardrobe::select_skin(editor.library, home, std::string_view(a.id)));
                 },
                 [&](skin_action::WearDefaultSkin&) {
                   auto cleared = wardrobe::select_skin(editor.library, home, std::nullopt);
                   if (cleared) {
                     editor.picked.reset();
                     editor.confirm_remove = false;
                   }
                   report(state, cleared);
                 },
                 [&](skin_action::RenameSkin& a) {
                   report(state, wardrobe::rename_skin(editor.library, home, a.id, a.name, a.model));
                 },
                 [&](skin_action::ExportSkin& a) {
                   auto chosen = ask_for_paths(state,
                                               {.kind = FileDialogRequest::Kind::SaveFile,
                                                .title = "Export skin PNG",
                                                .filter_name = "PNG",
                                                .extensions = {"png"},
                                                .file_name = "skin.png"},
                                               action::Skin{skin_action::ExportSkin{a.id}});
                   if (chosen.empty()) return;
                   const auto& target = chosen.front();
                   auto png = wardrobe::load_skin(home, a.id);
                   if (!png) {
                     state.push_notice(NoticeKind::Error, std::move(png.error()));
                     return;
                   }
                   // A copy leaves the wardrobe as it was: nothing to announce, no face to cut.
                   auto written = core::write_file_atomic(target, *png);
                   if (!written) state.push_notice(NoticeKind::Error, written.error().message());
                 },
                 [&](skin_action::RemoveSkin& a) {
                   auto removed = wardrobe::delete_skin(editor.library, home, a.id);
                   if (removed) forget_removed_skin(editor, a.id);
                   report(state, removed);
                 },
             },
             action);
}

}  // namespace loader::app
