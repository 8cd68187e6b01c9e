/*
 * Runs the Wardrobe page's cape actions. One visitor picks the branch for each action type, and
 * file dialogs answer through the given services or the window's own. Library changes go through
 * change_cape_library as changes that return either a failure text or a follow-up. Each follow-up
 * updates the cape picker and posts the saved notice, and when the worn cape changes it carries
 * that cape to the selected character. The catalogue loads on a job that posts a message after
 * each run of pictures and once at the end. The three starter capes are painted here pixel by
 * pixel.
 */
#include "app/state/cape_actions.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "app/state/file_dialogs.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/library_changes.hpp"
#include "characters/roster.hpp"
#include "wardrobe/catalogue.hpp"
#include "wardrobe/files.hpp"

namespace loader::app {

namespace fs = std::filesystem;

namespace {

// Stored capes are small; a file beyond this is not a cape the library wrote.
constexpr std::uint64_t EXPORT_READ_LIMIT = 16ull << 20;

struct Rgb {
  std::uint8_t r, g, b;
};

// Writes one opaque RGBA pixel at offset (y × WIDTH + x) × 4. Nothing here checks that x and y lie
// inside the atlas.
void put(wardrobe::CapeAtlas& atlas, int x, int y, Rgb c) {
  auto* p = &atlas.pixels[(static_cast<std::size_t>(y) * wardrobe::CapeAtlas::WIDTH + x) * 4];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = 255;
}

// Keeps the low eight bits. Every colour formula below stays under 256 over the painted rows; the
// largest is 4 × 16 + 151 = 215.
std::uint8_t byte(int v) {
  return static_cast<std::uint8_t>(v);
}

// Carries the worn cape over to the selected living character, on a job under the roster lock;
// a roster that cannot follow says so in a notice.
void carry_cape_to_roster(LauncherState& app) {
  // The lambda always returns no follow-up. It leaves the roster alone when nothing is selected,
  // when the selected id is not in the list, or when that character is dead or retiring.
  app.change_roster(
      [home = app.data_home()](RosterView& view) -> std::optional<Action> {
        if (!view.roster || !view.roster->selected) return std::nullopt;
        auto& list = view.roster->characters;
        auto it = std::find_if(list.begin(), list.end(), [&](const characters::Character& c) {
          return c.id == *view.roster->selected;
        });
        if (it == list.end() || it->dead || it->retire_requested) return std::nullopt;
        // The library is read again from disk, so the cape carried over is the one the library
        // records as worn when the job runs.
        auto library = wardrobe::load_cape_library(home);
        if (!library) {
          view.roster_error = library.error();
          return std::nullopt;
        }
        it->cape = library->selected;
        // The cape is set before the save, so a failed save leaves the change in memory, with
        // roster_error saying why.
        if (auto saved = characters::save_roster(*view.roster, home, view.account_key_text); !saved)
          view.roster_error = saved.error();
        return std::nullopt;
      },
      true);
}

void notice_saved(LauncherState& app) {
  app.push_notice(NoticeKind::Success, std::string(CAPE_SAVED_NOTICE));
}

void load_catalogue(LauncherState& app) {
  CapePicker& editor = app.wardrobe.cape_picker;
  // While a load is running, a further request is ignored, so repeated clicks start no second job.
  if (editor.catalogue_loading) return;
  // The first request leaves catalogue_retry false and every later one sets it true. This flag
  // decides whether the outcome is told as a notice.
  editor.catalogue_retry = editor.catalogue_requested;
  editor.catalogue_requested = true;
  editor.catalogue_loading = true;
  auto settings = catalogue_download_settings(app.config());
  // catalogue_downloads_failed is handed to the job as its failure handler. The catalogue, data
  // home and settings are captured by value.
  app.start_job(catalogue_downloads_failed, [capes = editor.catalogue, home = app.data_home(),
                                             settings = std::move(settings)](const JobLink& link) {
    // Each run's pictures show as soon as its worker is done; the window closing stops the
    // transfer under way.
    wardrobe::CapeWorkerBody body = [&](std::span<const wardrobe::CatalogCape> run) {
      auto outcomes = wardrobe::cape_download_worker(run, home, settings, link.stop);
      post_and_repaint(link, message::CataloguePicturesWritten{});
      return outcomes;
    };
    auto loaded = wardrobe::download_catalogue(capes, body);
    // After every run has ended, the final message carries the failures and the cached and given
    // counts.
    post_and_repaint(link, message::CatalogueLoaded{std::move(loaded.failures), loaded.cached, loaded.given});
  });
}

// Copies the views into owned strings, so the request outlives the caller's literals. Open
// requests pass an empty file name.
FileDialogRequest dialog_request(FileDialogRequest::Kind kind, std::string_view title,
                                 std::string_view file_name, const DialogFilter& filter) {
  FileDialogRequest r{.kind = kind,
                      .title = std::string(title),
                      .filter_name = std::string(filter.name),
                      .file_name = std::string(file_name)};
  for (auto ext : filter.extensions) r.extensions.emplace_back(ext);
  return r;
}

// Where the cape handler's dialogs answer: the services given, at once; or, in the window, the
// window's own dialogs for those it was given none of, which answer once the player has chosen.
struct CapeDialogs {
  WardrobeServices services;
  bool window_dialogs = false;

  // With neither a service nor the window's dialogs, callers skip the action entirely.
  bool can_open() const { return services.open_files || window_dialogs; }
  bool can_save() const { return services.save_file || window_dialogs; }
  void open_files(LauncherState& app, std::string_view title, const DialogFilter& filter,
                  AfterFileDialog then) const {
    // A given service takes priority. Only without one does the window's dialog ask, and its
    // answer reaches `then` on a later frame.
    if (!services.open_files)
      return ask_for_paths(app, dialog_request(FileDialogRequest::Kind::OpenFiles, title, "", filter),
                           std::move(then));
    // An empty list means the dialog was cancelled, and `then` is not called.
    if (auto chosen = services.open_files(title, filter); !chosen.empty()) then(app, std::move(chosen));
  }
  void save_file(LauncherState& app, std::string_view title, std::string_view file_name,
                 const DialogFilter& filter, AfterFileDialog then) const {
    if (!services.save_file)
      return ask_for_paths(app, dialog_request(FileDialogRequest::Kind::SaveFile, title, file_name, filter),
                           std::move(then));
    // A cancelled save gives no path. A chosen path is passed as a one-element list, which
    // export_picked_cape reads with front().
    if (auto chosen = services.save_file(title, file_name, filter)) then(app, {std::move(*chosen)});
  }
};

// The files chosen in "Add cape PNGs", each imported as its own action in the next frame.
void import_capes(LauncherState& app, std::vector<fs::path> files) {
  // One ImportCape per file lets each import succeed or fail with its own notice, in the order the
  // files were chosen.
  for (auto& file : files) app.actions.push_back(cape_action_of(cape_action::ImportCape{std::move(file)}));
}

// A copy of the picked cape's picture at the chosen path, made in the library's queue: an export
// asked after a removal finds the cape gone. The pick is the one shown as the dialog answers.
void export_picked_cape(LauncherState& app, std::vector<fs::path> chosen) {
  const CapePicker& editor = app.wardrobe.cape_picker;
  // The pick is read when the dialog answers, so a library error or a cleared pick since the
  // button was pressed drops the export.
  if (editor.library_error || !editor.picked) return;
  auto source =
      cape_picture_path(app.data_home(), editor.catalogue, *editor.picked, editor.picked_from_catalogue);
  std::optional<std::string> catalogue_name;
  // The catalogue name only serves to word a failed read of a catalogue picture.
  if (auto save = cape_save_of(editor); save.catalogue_entry) catalogue_name = save.catalogue_entry->name;
  change_cape_library(
      app,
      [source = std::move(source), catalogue_name = std::move(catalogue_name),
       target = std::move(chosen.front())](wardrobe::CapeLibrary&, const fs::path&) -> AfterLibraryChange {
        if (!source) return change_failed("Cape not found.");
        // Reads at most 16 << 20 = 16,777,216 bytes.
        auto bytes = wardrobe::read_regular_file(*source, EXPORT_READ_LIMIT);
        if (!bytes && catalogue_name)
          return change_failed(catalogue_picture_failed(*catalogue_name, wardrobe::io_text(bytes.error())));
        if (!bytes) return change_failed(wardrobe::io_text(bytes.error()));
        if (auto written = wardrobe::write_replacing(target, *bytes); !written)
          return change_failed(std::move(written.error()));
        return notice_saved;
      });
}

void run_with_dialogs(LauncherState& app, const CapeAction& action, const CapeDialogs& dialogs);

}  // namespace

// Keeps the failure text as a one-item list. A notice is raised only for a repeated request, and
// the exchange clears the flag so the notice is told once.
void catalogue_downloads_failed(LauncherState& app, std::string text) {
  CapePicker& capes = app.wardrobe.cape_picker;
  capes.catalogue_loading = false;
  capes.catalogue_errors = {text};
  if (std::exchange(capes.catalogue_retry, false)) app.push_notice(NoticeKind::Error, std::move(text));
}

void tell_catalogue_outcome(LauncherState& app) {
  CapePicker& capes = app.wardrobe.cape_picker;
  // With catalogue_total 40 and catalogue_loaded 37, the error notice reads "37 of 40 capes of the
  // catalogue are loaded." followed by the first error.
  if (!std::exchange(capes.catalogue_retry, false)) return;
  if (capes.catalogue_errors.empty())
    app.push_notice(NoticeKind::Success,
                    fmt::format("All {} capes of the catalogue are loaded.", capes.catalogue_total));
  else
    app.push_notice(NoticeKind::Error,
                    fmt::format("{} of {} capes of the catalogue are loaded. {}", capes.catalogue_loaded,
                                capes.catalogue_total, capes.catalogue_errors.front()));
}

Action cape_action_of(CapeActionValue value) {
  // Queued copies of the window action share one const CapeAction through the shared pointer.
  return action::Cape{std::make_shared<const CapeAction>(CapeAction{std::move(value)})};
}

wardrobe::CapeAtlas paint_starter_design(int design) {
  wardrobe::CapeAtlas atlas;
  constexpr Rgb GOLD{0xE0, 0xB4, 0x53};
  constexpr Rgb STAR{0xEE, 0xEF, 0xBD};
  for (int y = 0; y <= 16; ++y) {
    for (int x = 0; x <= 21; ++x) {
      // Maps columns onto a ten-wide pattern: x 0 gives 0, x 1 to 11 give 0 to 10, and x 12 to 21
      // give 0 to 9. So x 5 and x 16 both paint pattern column 4.
      int c = x == 0 ? 0 : x <= 11 ? x - 1 : x - 12;
      // Edges are pattern columns 0 and 9 and rows 1 and 16; row 0 is painted but never edged.
      bool edge = c == 0 || c == 9 || y == 1 || y == 16;
      Rgb colour{};
      switch (design) {
        case 0: {
          bool band = y >= 6 && y <= 8 && c >= 2 && c <= 7;
          bool points = (y == 4 || y == 5) && (c == 2 || c == 4 || c == 6);
          // The ground's red channel rises with the row, from 54 at row 0 to 86 at row 16.
          colour = edge || band || points ? GOLD : Rgb{byte(2 * y + 54), 34, 91};
          break;
        }
        case 1: {
          // The flame narrows as y grows: row 6 allows |c − 4| ≤ 3 (columns 1 to 7), and row 12
          // allows only column 4.
          bool flame = y >= 6 && y <= 12 && std::abs(c - 4) <= (13 - y) / 2;
          colour = edge || flame ? Rgb{245, byte(4 * y + 151), 58} : Rgb{byte(3 * y + 91), 25, 38};
          break;
        }
        // Any design number other than 0 and 1 paints this third design.
        default: {
          // The product wraps in 32 bits. Cells whose product falls below the fixed threshold
          // become stars, so the same cells are stars on every run.
          std::uint32_t h = static_cast<std::uint32_t>(3 * y + 7 * c) * 3921491879u;
          colour = h < 186737709u ? STAR : Rgb{24, byte(7 * y + 65), byte(6 * c + 116)};
          break;
        }
      }
      put(atlas, x, y, colour);
    }
  }
  return atlas;
}

wardrobe::CapeDownloadSettings catalogue_download_settings(const WindowConfig& config) {
  // The window's texture host gets https prepended, and the config's trust setting goes into the
  // agent options.
  wardrobe::CapeDownloadSettings settings{fmt::format("https://{}", config.texture_host), {}};
  settings.agent_options.trust = config.texture_trust;
  return settings;
}

void run_cape_action(LauncherState& app, const CapeAction& action, const WardrobeServices& services) {
  // This overload never falls back to the window's dialogs, so an action needing a dialog it was
  // not given does nothing.
  run_with_dialogs(app, action, CapeDialogs{services, false});
}

void run_cape_action(LauncherState& app, const CapeAction& action) {
  // Without services of its own the window asks through its dialogs.
  run_with_dialogs(app, action, CapeDialogs{app.wardrobe.services, true});
}

namespace {

void run_with_dialogs(LauncherState& app, const CapeAction& action, const CapeDialogs& dialogs) {
  CapePicker& editor = app.wardrobe.cape_picker;
  // A cape library that failed to load is kept as it is: nothing but the catalogue runs.
  if (editor.library_error && !std::holds_alternative<cape_action::LoadCatalogue>(action.value)) return;

  using Library = wardrobe::CapeLibrary;
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, cape_action::AddCapes>) {
          if (dialogs.can_open())
            dialogs.open_files(app, "Add cape PNGs", DialogFilter{"Cape PNG", {"png"}}, import_capes);
        } else if constexpr (std::is_same_v<T, cape_action::ImportCape>) {
          change_cape_library(app,
                              [file = a.file](Library& library, const fs::path& home) -> AfterLibraryChange {
                                auto id = wardrobe::import_cape_file(library, home, file);
                                if (!id) return change_failed(not_added(file, id.error()));
                                return [id = std::move(*id)](LauncherState& app) {
                                  pick_imported_cape(app.wardrobe.cape_picker, id);
                                  notice_saved(app);
                                };
                              });
        } else if constexpr (std::is_same_v<T, cape_action::AddStarterDesigns>) {
          change_cape_library(app, [](Library& library, const fs::path& home) -> AfterLibraryChange {
            // The designs are added in order, and the first failure ends the loop before any later
            // design is added.
            for (int design = 0; design < 3; ++design) {
              auto id = wardrobe::add_cape(library, home, STARTER_DESIGN_NAMES[design],
                                           paint_starter_design(design));
              if (!id) return change_failed(std::move(id.error()));
            }
            return [](LauncherState& app) {
              pick_first_cape(app.wardrobe.cape_picker);
              notice_saved(app);
            };
          });
        } else if constexpr (std::is_same_v<T, cape_action::LoadCatalogue>) {
          load_catalogue(app);
        } else if constexpr (std::is_same_v<T, cape_action::TryCape>) {
          // Trying a cape only moves the editor's pick; nothing is written until Wear or Save.
          pick_cape(editor, a.id, a.from_catalogue);
        } else if constexpr (std::is_same_v<T, cape_action::WearCape> ||
                             std::is_same_v<T, cape_action::SaveCape>) {
          constexpr bool wear = std::is_same_v<T, cape_action::WearCape>;
          change_cape_library(
              app,
              [save = cape_save_of(editor)](Library& library, const fs::path& home) -> AfterLibraryChange {
                auto id = save_cape(library, home, save, wear);
                if (!id) return change_failed(std::move(id.error()));
                return [id = std::move(*id)](LauncherState& app) {
                  show_saved_cape(app.wardrobe.cape_picker, id);
                  notice_saved(app);
                  if (wear) carry_cape_to_roster(app);
                };
              });
        } else if constexpr (std::is_same_v<T, cape_action::WearNoCape>) {
          change_cape_library(app, [](Library& library, const fs::path& home) -> AfterLibraryChange {
            if (auto cleared = wardrobe::select_cape(library, home, std::nullopt); !cleared)
              return change_failed(std::move(cleared.error()));
            return [](LauncherState& app) {
              clear_cape_pick(app.wardrobe.cape_picker);
              notice_saved(app);
              carry_cape_to_roster(app);
            };
          });
        } else if constexpr (std::is_same_v<T, cape_action::ExportCape>) {
          // Export needs a pick and some save dialog; without either it does nothing.
          if (!editor.picked || !dialogs.can_save()) return;
          dialogs.save_file(app, "Export cape PNG", "cape.png", DialogFilter{"PNG", {"png"}},
                            export_picked_cape);
        } else if constexpr (std::is_same_v<T, cape_action::RemoveCape>) {
          // A catalogue pick cannot be removed, and nothing happens without a pick.
          if (!editor.picked || editor.picked_from_catalogue) return;
          change_cape_library(
              app, [id = *editor.picked](Library& library, const fs::path& home) -> AfterLibraryChange {
                // Whether the cape was worn is read before the delete, because the follow-up uses
                // it to decide whether the roster must follow.
                bool was_worn = library.selected && *library.selected == id;
                if (auto deleted = wardrobe::delete_cape(library, home, id); !deleted)
                  return change_failed(std::move(deleted.error()));
                return [id, was_worn](LauncherState& app) {
                  forget_removed_cape(app.wardrobe.cape_picker, id);
                  notice_saved(app);
                  if (was_worn) carry_cape_to_roster(app);
                };
              });
        }
      },
      action.value);
}

}  // namespace

}  // namespace loader::app
