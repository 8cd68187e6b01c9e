// Opens the launcher's window as the program does (renderer from REVOVAVOVIV_RENDERER,
// start page from REVOVAVOVIV_LOADER_PAGE, data home from REVOVAVOVIV_HOME), lets it run for
// a moment so that the page has faded in, and writes the drawn frame as a PNG.
// REVOVAVOVIV_LOADER_DIALOG=<name> opens a dialog with sample content over the page (the
// window's own file chooser over REVOVAVOVIV_LOADER_DIALOG_FOLDER).
// Usage: launcher-window-picture OUTPUT.png [SECONDS]
//
// For pictures of states a player reaches by hand:
//   REVOVAVOVIV_PICTURE_SIZE=920x600     the window's size (default: its opening size)
// Sizes and places are in points, as the window's layout; the desktop's scale (Xft.dpi) turns
// them into pixels.
//   REVOVAVOVIV_PICTURE_STATE=<name>     sample content, one of: characters, characters-retire,
//                                        wardrobe-skin, wardrobe-remove, wardrobe-long-name,
//                                        wardrobe-long-name-picked, wardrobe-capes,
//                                        wardrobe-no-cape, wardrobe-wave, wardrobe-catalogue,
//                                        wardrobe-catalogue-loading, account-waiting,
//                                        account-message, account-long-message,
//                                        settings-custom-size (a saved window size of no preset),
//                                        fell (the Fell typeface), home-failure (a failed mend of
//                                        damaged files beside the realm card), home-notes (a
//                                        long release note)
//   REVOVAVOVIV_PICTURE_POINTER=x,y      the pointer rests there (a tooltip shows)
//   REVOVAVOVIV_PICTURE_CLICK=x,y        a click there after a few frames (opens a list)
//   REVOVAVOVIV_PICTURE_TABS=N           Tab pressed N times after those (the keyboard's focus)
// Sample content is written into the data home before the window opens.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/host/pictures.hpp"
#include "app/host/window_options.hpp"
#include "app/launcher_app.hpp"
#include "app/open_window.hpp"
#include "app/pages/wardrobe_page.hpp"
#include "app/state/account_panel.hpp"
#include "app/state/jobs.hpp"
#include "app/state/play_button.hpp"
#include "app/state/updates_state.hpp"
#include "characters/roster.hpp"
#include "record_encoder/record_encoder.hpp"
#include "store/data_home.hpp"
#include "store/settings.hpp"
#include "wardrobe/capes.hpp"
#include "wardrobe/skins.hpp"
#include "x_pointer.hpp"

namespace {

using namespace loader;
using namespace loader::app;

std::optional<Point> point_from(const char* name, char separator) {
  const char* value = std::getenv(name);
  Point p;
  if (value == nullptr || std::sscanf(value, separator == 'x' ? "%dx%d" : "%d,%d", &p.x, &p.y) != 2)
    return std::nullopt;
  return p;
}

std::string_view state_name() {
  const char* value = std::getenv("REVOVAVOVIV_PICTURE_STATE");
  return value != nullptr ? value : "";
}

// ---- sample content ----

std::string record_of(std::string name, std::uint8_t species, std::uint8_t role, std::uint64_t look) {
  character_core::testing::RawRecord raw;
  raw.name = std::move(name);
  raw.species = species;
  raw.class_code = role;
  raw.look = look;
  return character_core::testing::bridge_text(character_core::testing::encode_record(raw));
}

characters::Roster sample_roster() {
  characters::Roster roster;
  characters::Character living;
  living.id = std::string(32, 'a');
  living.realm = std::string(32, '1');
  living.realm_label = "Harrowmere (realm)";
  living.record = record_of("Wynfreda Ashby", 1, 1, 0x0201);
  characters::Character draft;
  draft.id = std::string(32, 'b');
  draft.record = record_of("Osric", 1, 2, 0);
  characters::Character retired;
  retired.id = std::string(32, 'c');
  retired.realm = std::string(32, '2');
  retired.realm_label = "Lowfield (world)";
  retired.record = record_of("Hildegund", 1, 3, 0x0102);
  retired.dead = true;
  retired.at = 1'796'000'000'000;
  retired.stats = characters::EndStats{{1'795'000'000'000, 36000, 3, 10450, 7, 2}};
  roster.characters = {living, draft, retired};
  roster.selected = living.id;
  return roster;
}

host::RgbaImage picture_of(int width, int height, std::vector<std::uint8_t> pixels) {
  return host::RgbaImage{width, height, std::move(pixels)};
}

// A 64 x 32 cape: a deep red cloth with a gold edge.
std::vector<std::uint8_t> sample_cape() {
  std::vector<std::uint8_t> rgba(64 * 32 * 4, 0);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 22; ++x) {
      auto* p = &rgba[(y * 64 + x) * 4];
      bool edge = x == 1 || x == 10 || y == 16;
      p[0] = edge ? 0xE0 : 0x8C, p[1] = edge ? 0xB0 : 0x1C, p[2] = edge ? 0x40 : 0x24, p[3] = 255;
    }
  return rgba;
}

struct SampleIds {
  std::optional<std::string> skin, cape;
};

// Writes a skin and a cape into the data home's libraries (before the window reads them).
SampleIds write_wardrobe(const std::filesystem::path& home) {
  SampleIds ids;
  const auto folder = home / "picture-samples";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  (void)host::write_png_file(folder / "Wanderer.png", picture_of(64, 64, paint_plain_figure()));
  (void)host::write_png_file(folder / "Ember cloak.png", picture_of(64, 32, sample_cape()));
  auto skins = wardrobe::held_skin_library(home);
  if (auto id = wardrobe::import_skin_file(skins, home, folder / "Wanderer.png")) ids.skin = *id;
  auto capes = wardrobe::held_cape_library(home);
  if (auto id = wardrobe::import_cape_file(capes, home, folder / "Ember cloak.png")) ids.cape = *id;
  return ids;
}

void prepare_home(std::string_view state, const std::filesystem::path& home, SampleIds& ids) {
  if (state.starts_with("wardrobe")) ids = write_wardrobe(home);
  if (state == "settings-custom-size" || state == "fell") {
    store::SettingsStore saved = store::load_settings(home);
    if (state == "fell") saved.settings.typeface = store::Typeface::Fell;
    if (state == "settings-custom-size")
      saved.settings.window_width = 1366, saved.settings.window_height = 768;
    if (auto written = store::save_settings(saved); !written)
      fmt::print(stderr, "The sample settings could not be written: {}\n", written.error().message());
  }
}

// What the window shows once it has read the data home.
void apply_state(std::string_view state, LauncherState& s, const SampleIds& ids,
                 std::optional<auth::ReplySender>& in_flight) {
  if (state.starts_with("characters")) {
    const std::string key = characters::account_key_for(s.accounts.account, s.store.settings.player_name);
    if (auto saved = characters::save_roster(sample_roster(), s.data_home(), key); !saved)
      fmt::print(stderr, "The sample roster could not be written: {}\n", saved.error());
    // Read here, before the fields are set: a roster job's read would arrive later and clear them.
    sync_roster(s.roster_view, s.data_home(), key);
    s.fields.characters.viewed_id = std::string(32, 'a');
    if (state == "characters-retire") s.fields.characters.retire_id = std::string(32, 'b');
  }
  if (state.starts_with("wardrobe")) {
    auto& skins = s.wardrobe.skin_picker;
    auto& capes = s.wardrobe.cape_picker;
    if (ids.skin) pick_skin(skins, *ids.skin);
    if (ids.cape) pick_cape(capes, *ids.cape, false);
    if (state == "wardrobe-remove") skins.confirm_remove = true;
    if (state.starts_with("wardrobe-long-name") && !skins.library.skins.empty()) {
      // A name as long as names may be (64 characters): on its tile, or picked.
      skins.library.skins[0].name = "The Wandering Knight of the Northern Marches and the Long Dark S";
      skins.picked.reset();
      if (state == "wardrobe-long-name-picked") pick_skin(skins, skins.library.skins[0].id);
    }
    if (state == "wardrobe-wave") s.fields.figure_view.pose = FigurePose::Wave;
    if (state == "wardrobe-capes" || state == "wardrobe-no-cape") {
      s.fields.wardrobe_tab = WardrobeTab::Capes;
      capes.show_catalogue = false;
      if (state == "wardrobe-no-cape") clear_cape_pick(capes);
    }
    if (state.starts_with("wardrobe-catalogue")) {
      s.fields.wardrobe_tab = WardrobeTab::Capes;
      capes.show_catalogue = true;
      capes.catalogue_requested = true;
      if (state == "wardrobe-catalogue-loading") {
        capes.catalogue_loading = true;
      } else {
        capes.catalogue_errors = {"a", "b", "c", "d"};
        capes.catalogue_loaded = 0;
        capes.catalogue_total = 4;
      }
    }
  }
  if (state == "account-long-message") {
    s.accounts.account_panel_state.account_message =
        "This username is already taken by another settler. Choose another name between two and "
        "sixteen letters, digits or underscores, and sign in again once your e-mail address is confirmed.";
    s.accounts.account_panel_state.account_message_failed = true;
    s.fields.account_form.username = "wynfreda";
    s.modal = modal::Account{};
  }
  if (state == "account-message") {
    s.accounts.account_panel_state.account_message = "Request failed (500). Please try again.";
    s.accounts.account_panel_state.account_message_failed = true;
    s.fields.account_form.username = "wynfreda";
    s.modal = modal::Account{};
  }
  if (state == "account-waiting") {
    auto [receiver, sender] = AccountReplyReceiver::make();
    s.accounts.account_panel_state.reply_receiver = std::move(receiver);
    s.fields.account_form.username = "wynfreda";
    in_flight = std::move(sender);
    s.modal = modal::Account{};
  }
}

// Home's states, held for every frame drawn: the window's own reads would put its real state back.
void apply_home_state(std::string_view state, LauncherState& s) {
  if (!state.starts_with("home-")) return;
  if (!s.play.realm_endpoint) s.play.realm_endpoint = "127.0.0.1:25565";
  s.play.status.installed = "2.0.0";
  s.updates.pointers.current = "2.0.0";
  s.job_progress.reset();
  if (state == "home-failure") {
    s.status_error = "The update server answered with an error (503).";
    s.updates.pointers.previous = "1.9.0";
    note_damage(s.updates, {"2.0.0", "A game file does not match its checksum (research-lock.json)."});
    refresh_play_button(s);
  } else {
    s.status_error.reset();
    s.updates.release_notes = {
        "The long dark now falls a little earlier each night after the harvest festival, and the wards of "
        "every bramblecot hold back what walks in it for as long as their keepers tend the hearth, "
        "whatever the weather and however far the settlers have wandered from the village bell.",
        "Farmland is never trampled."};
    s.play.play_button_state = {"Play", "2.0.0 - ready", std::nullopt, true, game::PlayButtonKind::Play};
  }
}

// A dialog filled with sample content, by name (REVOVAVOVIV_LOADER_DIALOG: "account", "sign-in",
// "sign-in-waiting", "log", "notes", "name", "filechooser"), so that each is drawn without its job.
std::optional<ModalDialog> sample_dialog(std::string_view name, LauncherState::Clock::time_point now,
                                         const std::filesystem::path& home) {
  namespace m = modal;
  if (name == "account") return m::Account{};
  if (name == "sign-in") {
    m::MicrosoftSignIn d;
    d.opened = now;
    d.code = auth::DeviceCode{"device", "F7K2M9QX", "https://www.microsoft.com/link", 5, 900};
    return d;
  }
  if (name == "sign-in-waiting") {
    m::MicrosoftSignIn d;
    d.opened = now;
    return d;
  }
  if (name == "log")
    return m::GameLog{
        "[12:00:01] [main/INFO]: Loading Vantide 26.3\n[12:00:02] [main/INFO]: Setting user: [redacted]\n"
        "[12:00:04] [Render thread/INFO]: Backend library: LWJGL version 3.3.3\n"
        "[12:00:09] [Render thread/INFO]: Reloading ResourceManager: vanilla, revovavoviv\n"
        "[12:00:12] [Server thread/INFO]: Starting integrated server\n"};
  if (name == "notes")
    return m::ReleaseNotes{
        "26.3.1",
        {"Wards protect bramblecots: owners build, visitors cannot.", "Farmland is never trampled.",
         "A new main menu and loading screen.", "Harvest festivals now ring the village bell."}};
  if (name == "name") return m::PlayerName{"Settler_1"};
  if (name == "filechooser") {
    FileDialogRequest request{.kind = FileDialogRequest::Kind::OpenFiles,
                              .title = "Add skin PNGs",
                              .filter_name = "Minecraft skin PNG",
                              .extensions = {"png"}};
    // The pictures' script hands in a folder with a few sample files.
    const char* folder = std::getenv("REVOVAVOVIV_LOADER_DIALOG_FOLDER");
    auto chooser =
        open_file_chooser(std::move(request), folder != nullptr ? std::filesystem::path(folder) : home);
    for (auto& entry : chooser.entries)
      if (!entry.folder) {
        entry.selected = true;
        break;
      }
    // Drawn, never confirmed: nothing follows.
    return m::FileChooser{std::move(chooser), {}};
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: {} OUTPUT.png [SECONDS]\n", argv[0]);
    return 2;
  }
  double wait = argc > 2 ? std::atof(argv[2]) : 1.0;
  const std::string_view state = state_name();
  const std::optional<Point> size = point_from("REVOVAVOVIV_PICTURE_SIZE", 'x');
  const std::optional<Point> rest = point_from("REVOVAVOVIV_PICTURE_POINTER", ',');
  const std::optional<Point> click = point_from("REVOVAVOVIV_PICTURE_CLICK", ',');
  const char* tabs_text = std::getenv("REVOVAVOVIV_PICTURE_TABS");
  const long tabs = tabs_text != nullptr ? std::atol(tabs_text) : 0;

  const std::filesystem::path home = store::data_home();
  SampleIds ids;
  prepare_home(state, home, ids);
  std::optional<auth::ReplySender> in_flight;

  std::optional<host::RgbaImage> shot;
  XPointer pointer("Tollen");
  host::RunHooks hooks;
  LauncherApp* shown = nullptr;
  hooks.after_draw = [&](host::WindowHost& h, long frame) {
    if (shown != nullptr) apply_home_state(state, shown->state());
    auto pixels = [&h](Point p) {
      const float s = h.content_scale();
      return Point{int(std::lround(float(p.x) * s)), int(std::lround(float(p.y) * s))};
    };
    if (frame == 2) pointer.park();  // a pointer left by an earlier picture hovers nothing
    if (click && frame == 4) pointer.move(pixels(*click));
    if (click && frame == 6) pointer.button(pixels(*click), true);
    if (click && frame == 8) pointer.button(pixels(*click), false);
    if (rest && frame == (click ? 10 : 4)) pointer.move(pixels(*rest));
    // One tap a frame: the toolkit takes one press of a key a frame.
    if (frame >= 12 && frame < 12 + 2 * tabs && frame % 2 == 0) pointer.tap_key("Tab");
    // A slow start can put the first frame past the wait; areas that size themselves to their
    // content show from their second frame, so a few frames are always drawn first.
    if (h.time() < wait || frame < 16 + 2 * tabs) {
      h.request_repaint_after(std::chrono::milliseconds(16));
      return;
    }
    shot = h.read_frame();
    h.close();
  };

  BuiltinPictures pictures = BuiltinPictures::start();
  store::SettingsStore settings = store::load_settings(home);
  host::WindowOptions options =
      launcher_window_options(choose_renderer(std::getenv("REVOVAVOVIV_RENDERER")), false);
  options.typeface = settings.settings.typeface;
  if (size) options.width = size->x, options.height = size->y;
  WindowConfig config = built_in_window_config();
  config.environment = read_window_environment();
  // A picture's sync never fetches the published launcher: it would take this tool's place.
  config.environment.check_launcher_on_first_sync = false;
  auto creator = [&](host::WindowHost& host) -> std::unique_ptr<host::Application> {
    const std::filesystem::path chooser_home = config.environment.home_folder;
    auto app =
        std::make_unique<LauncherApp>(host, std::move(settings), std::move(pictures), std::move(config));
    if (const char* dialog = std::getenv("REVOVAVOVIV_LOADER_DIALOG"))
      app->state().modal = sample_dialog(dialog, app->state().effects().now(), chooser_home);
    apply_state(state, app->state(), ids, in_flight);
    apply_home_state(state, app->state());
    shown = app.get();
    return app;
  };
  auto run = host::run_window(options, creator, hooks);
  (void)window_job_runner().stop_and_wait();
  if (!run) {
    fmt::print(stderr, "The window could not open: {}\n", run.error());
    return 1;
  }
  if (!shot) {
    fmt::print(stderr, "No frame was read back.\n");
    return 1;
  }
  if (auto written = host::write_png_file(argv[1], *shot); !written) {
    fmt::print(stderr, "{}\n", written.error());
    return 1;
  }
  return 0;
}
