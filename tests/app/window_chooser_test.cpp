// The window's own file chooser in the real window, typed at through the display server's
// test extension as a player types (scripts/test.sh starts Xvfb).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/drawing/accessibility.hpp"
#include "app/host/window_host.hpp"
#include "app/launcher_app.hpp"
#include "app/state/file_chooser.hpp"
#include "live_window.hpp"
#include "support/temp_dir.hpp"
#include "x11_windows.hpp"

namespace loader::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using loader::testing::TempDir;

// Enter on a path typed into the Location field opens the file it names, as a desktop chooser
// does: the dialog closes and answers that file, with no click on "Open" after it.
TEST(WindowChooser, EnterOnATypedFileOpensIt) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display != nullptr && *display != '\0') << "the window tests need a display";
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  TempDir home, files;
  const fs::path root = fs::canonical(files.path());
  loader::testing::write_text(root / "a.png", "a");
  loader::testing::write_text(root / "sub/skin_2.png", "s");
  const std::string typed = "sub/skin_2.png";  // from the folder shown

  LauncherApp* app = nullptr;
  std::optional<std::vector<fs::path>> opened;
  std::optional<std::string> in_field;
  enum class Step { Settle, Typed, Entered } step = Step::Settle;
  int frames = 0, since_step = 0;
  // Frames, not times: a loaded machine only makes it slower.
  constexpr int SETTLE = 10;
  host::RunHooks hooks;
  hooks.after_frame = [&](host::WindowHost& h) {
    LauncherState& s = app->state();
    h.request_repaint_after(0ms);
    ++since_step;
    if (++frames > 400 || opened) {
      h.close();
      return;
    }
    if (step == Step::Settle) {
      if (!s.modal) {
        FileDialogRequest request{.kind = FileDialogRequest::Kind::OpenFiles,
                                  .title = "Add skin PNGs",
                                  .filter_name = "Minecraft skin PNG",
                                  .extensions = {"png"}};
        s.modal = modal::FileChooser{open_file_chooser(std::move(request), root),
                                     [&](LauncherState&, std::vector<fs::path> chosen) { opened = chosen; }};
      }
      const a11y::Node* field = a11y::find(a11y::Role::TextField, "Location");
      if (since_step < SETTLE || field == nullptr || !field->shown) return;
      if (!h.has_focus()) {
        h.focus();
        return;
      }
      // The field starts empty (it shows the folder listed), then is clicked and typed into.
      s.fields.chooser_location = "";
      const Vec2 at = field->rect.centre() * h.content_scale();
      fake_pointer_move(x.d, "Tollen", getpid(), int(at.x), int(at.y));
      fake_click(x.d);
      fake_typing(x.d, typed);
      step = Step::Typed;
      since_step = 0;
    } else if (step == Step::Typed && since_step >= SETTLE) {
      in_field = s.fields.chooser_location;
      send_key_taps(x.d, "Tollen", getpid(), {"Return"});
      step = Step::Entered;
      since_step = 0;
    }
  };
  auto run =
      testing::run_launcher(home.path(), WindowConfig{}, hooks, [&](LauncherApp& made) { app = &made; });
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_NE(step, Step::Settle) << "the chooser's Location field never showed";
  EXPECT_EQ(in_field, std::optional(typed)) << "the typing reached the field";
  EXPECT_EQ(opened, std::optional(std::vector<fs::path>{root / typed})) << "Enter opened the typed file";
}

}  // namespace
}  // namespace loader::app
