// The real window on a private accessibility bus, read and driven by the desktop's own client
// library as a screen reader would (tests/app/accessibility_client.py, through pyatspi).
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/host/accessibility_bridge.hpp"
#include "app/message_window.hpp"
#include "app/state/jobs.hpp"
#include "live_window.hpp"
#include "png_maker.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "two_characters.hpp"
#include "wardrobe/skins.hpp"
#include "x11_windows.hpp"

// The POSIX environment block, read to build the bus daemon's environment.
extern char** environ;

namespace loader::app {
namespace {

using namespace std::chrono_literals;
using loader::testing::TempDir;

// A session bus of the test's own, in a process group of its own so that what it starts (the
// accessibility bus launcher, its bus and registry) ends with it. Started without a display,
// so the launcher leaves the display's shared accessibility-bus property alone; this process
// and its children find the buses through the variables it sets.
class PrivateBuses {
 public:
  // Any failed step leaves ready_ false; a failed spawn also sets pid_ to -1 so the destructor
  // does nothing.
  explicit PrivateBuses(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const std::string socket = (dir / "session").string();
    std::vector<std::string> env;
    // The daemon gets this process's environment less DISPLAY, XDG_RUNTIME_DIR and
    // AT_SPI_BUS_ADDRESS, so nothing it starts can find the real display's or user's buses; the
    // XDG_RUNTIME_DIR added next points it into dir.
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      if (!v.starts_with("DISPLAY=") && !v.starts_with("XDG_RUNTIME_DIR=") &&
          !v.starts_with("AT_SPI_BUS_ADDRESS="))
        env.emplace_back(v);
    }
    env.push_back("XDG_RUNTIME_DIR=" + dir.string());
    // Only the accessibility bus launcher can be started on it: the window's other services
    // (the keyring) stay out of the test.
    const std::filesystem::path services = dir / "services", config = dir / "session.conf";
    std::filesystem::create_directories(services);
    std::error_code ec;
    // A failed copy is not checked here: without the service file, GetAddress fails below and the
    // reply's error lands in error_.
    std::filesystem::copy_file("/usr/share/dbus-1/services/org.a11y.Bus.service",
                               services / "org.a11y.Bus.service", ec);
    // The config makes the daemon listen on dir/session, find services only in dir/services, and
    // allow any sending, owning and eavesdropping.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket << "</listen><servicedir>" << services.string()
        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    // --nofork keeps the daemon in the spawned process, so pid_ is the daemon itself and waitpid
    // can reap it.
    std::vector<std::string> args{"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                  "--nopidfile"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // With pgroup 0 the child leads a new group whose id is its own pid, which is what lets the
    // destructor signal -pid_.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = posix_spawn(&pid_, argv[0], nullptr, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    // Waits up to 3000 × 20 ms = 60 s for the socket; if it never appears, dbus-send below fails
    // and error_ tells why.
    for (int i = 0; i < 3000 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(20ms);
    const std::string session = "unix:path=" + socket;
    setenv("DBUS_SESSION_BUS_ADDRESS", session.c_str(), 1);
    // Asking for the accessibility bus starts its launcher on the session bus.
    auto reply = loader::testing::run_program(
        "/usr/bin/dbus-send", {"--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                               "org.a11y.Bus.GetAddress"});
    // The address comes back wrapped in whitespace and is trimmed at both ends. Output of only
    // whitespace is emptied by the first erase; find_last_not_of then gives npos, whose + 1 wraps
    // to 0, so the second erase does nothing and the empty address counts as failure.
    std::string address = reply.out;
    address.erase(0, address.find_first_not_of(" \t\n"));
    address.erase(address.find_last_not_of(" \t\n") + 1);
    if (reply.exit_code == 0 && !address.empty()) {
      // With this variable set, the accessibility client library connects to the private bus
      // instead of asking the display for one.
      setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
      ready_ = true;
    } else {
      error_ = reply.err;
    }
  }
  // SIGTERM to the negative pid reaches the whole group: the daemon, the launcher and the bus and
  // registry it started. Only the daemon is this process's child, so only it is reaped.
  ~PrivateBuses() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Copying is deleted, since two owners would signal and reap the same group twice.
  PrivateBuses(const PrivateBuses&) = delete;
  PrivateBuses& operator=(const PrivateBuses&) = delete;

  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string error_;
};

// Keeps the text after "head " on each line starting with it. The space is part of the match, so
// head "page" skips "pages page tab list Pages" and turns "page panel Home" into "panel Home".
std::vector<std::string> lines_starting(const std::string& out, std::string_view head) {
  std::vector<std::string> found;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(std::string(head) + " ")) found.push_back(line.substr(head.size() + 1));
  return found;
}

// Two skins in the Wardrobe's library, for its list of skins.
void save_two_skins(const std::filesystem::path& home) {
  // A fresh home has no library file, so this starts from an empty library; an ASSERT failing in
  // this void helper returns only from the helper.
  auto library = wardrobe::load_skin_library(home);
  ASSERT_TRUE(library) << library.error();
  TempDir files;
  // The two shades give different pixels and so different ids, so neither import is taken as a
  // copy of the other; each skin is named after its file's stem.
  for (const auto& [name, shade] : {std::pair{"Red Ranger", 200}, std::pair{"Moss", 60}}) {
    const auto file = files.path() / (std::string(name) + ".png");
    std::ofstream(file, std::ios::binary)
        << loader::testing::solid_png(64, 64, std::uint8_t(shade), 1, 1, 255);
    // Each import saves the library itself; the save below writes the same content again.
    auto id = wardrobe::import_skin_file(*library, home, file);
    ASSERT_TRUE(id) << id.error();
  }
  auto saved = wardrobe::save_skin_library(home, *library);
  ASSERT_TRUE(saved) << saved.error();
}

TEST(AccessibilityBridge, AScreenReaderReadsTheWindowAndSwitchesPagesByAction) {
  testing::require_display();
  TempDir home;
  // The buses come first, so their variables are set before the window starts and connects.
  PrivateBuses buses(home.path() / "buses");
  ASSERT_TRUE(buses.ready()) << "the accessibility bus did not start: " << buses.error();
  testing::save_two_characters(home.path());
  save_two_skins(home.path());
  // The reader asks for keys by leaving a file named after them here (X key symbol names, split
  // by spaces); the window is sent them in one burst.
  const std::filesystem::path keys = home.path() / "keys";
  std::filesystem::create_directories(keys);
  // Tells the Python reader which folder to leave its key requests in.
  setenv("READER_KEYS", keys.c_str(), 1);
  // The X connection that the requested keys are sent through.
  XConnection x;
  ASSERT_NE(x.d, nullptr);

  // The live sync is held, so Play shows as a progress indicator while the reader looks.
  testing::HeldLiveService live;
  // The account service refuses the reader's sign-in.
  live.service.handle("POST", "/login", [](const loader::testing::RecordedRequest&) {
    // The error text here is the one the reader must later hear as the sign-in-failure
    // notification.
    return loader::testing::CannedReply{
        400, {}, R"({"errors":[{"message":"Wrong name or password."}]})", "application/json"};
  });
  WindowConfig config = live.config();
  config.account_service_base = live.service.base_url() + "/";
  config.account_ca_pem = live.service.ca_pem();
  LauncherApp* app = nullptr;
  // Atomic because the reader thread sets it while after_draw polls it on the window's thread.
  std::atomic<bool> read = false;
  loader::testing::RunResult reader;
  std::thread reader_thread;
  Page page_at_end = Page::Home;
  bool dialog_at_end = false;
  std::optional<store::Settings> settings_at_start;
  store::Settings settings_at_end;
  std::string username_at_end, password_typed;
  host::RunHooks hooks;
  // Runs after every drawn frame: it starts the reader once, answers key requests, records state,
  // and once the reader is done captures the final state and closes the window.
  hooks.after_draw = [&](host::WindowHost& h, long frame) {
    if (frame == 0) {
      // Started from the first drawn frame, so the window is already up when the reader begins to
      // look.
      reader_thread = std::thread([&] {
        loader::testing::RunOptions o;
        o.timeout = std::chrono::seconds(280);
        reader = loader::testing::run_program("/usr/bin/python3", {ACCESSIBILITY_CLIENT}, o);
        read = true;
        // Asks for a frame at once, so after_draw runs again soon and sees read set.
        h.repaint_signal()->request_now();
      });
    }
    // Taken once, at the first draw, so the fullscreen setting can be compared after the reader's
    // two flips.
    if (!settings_at_start) settings_at_start = app->state().store.settings;
    std::error_code ec;
    // The error_code form ends the loop on a missing or unreadable folder instead of throwing.
    for (const auto& asked : std::filesystem::directory_iterator(keys, ec)) {
      std::vector<std::string> burst;
      // A file named "Tab Tab" becomes the burst {"Tab", "Tab"}.
      std::istringstream names(asked.path().filename().string());
      for (std::string key; names >> key;) burst.push_back(key);
      // Keys are sent only when this call removed the file, so each request is answered once
      // although every draw scans the folder.
      if (std::filesystem::remove(asked.path(), ec)) send_key_taps(x.d, "Tollen", getpid(), burst);
    }
    // Kept whenever it is non-empty, so the check below still sees what was typed if the field is
    // emptied later.
    if (!app->state().fields.account_form.password.empty())
      password_typed = app->state().fields.account_form.password;
    if (read) {
      const LauncherState& s = app->state();
      page_at_end = s.page;
      dialog_at_end = s.modal.has_value();
      settings_at_end = s.store.settings;
      username_at_end = s.fields.account_form.username;
      // Closing the window ends run_launcher below.
      h.close();
    } else {
      // Redraws every 20 ms while the reader works, so key requests are picked up with no other
      // input.
      h.request_repaint_after(20ms);
    }
  };
  // The callback keeps a pointer to the app so after_draw can read its state.
  auto run = testing::run_launcher(home.path(), config, hooks, [&](LauncherApp& made) { app = &made; });
  // Joined before any ASSERT can leave the test, since destroying a joinable std::thread ends the
  // program.
  if (reader_thread.joinable()) reader_thread.join();
  ASSERT_TRUE(run.has_value()) << run.error();
  const std::string& out = reader.out;
  ASSERT_EQ(reader.exit_code, 0) << out << reader.err;

  // Each check takes the lines the reader printed under one head, in the order it printed them.
  EXPECT_EQ(lines_starting(out, "app"), std::vector<std::string>{"Tollen"});
  EXPECT_EQ(lines_starting(out, "frame"), std::vector<std::string>{"frame Tollen"});
  EXPECT_EQ(lines_starting(out, "pages"), std::vector<std::string>{"page tab list Pages"});
  EXPECT_EQ(lines_starting(out, "sidebar"),
            (std::vector<std::string>{"Home enabled selected showing", "Characters enabled showing",
                                      "Wardrobe enabled showing", "Settings enabled showing",
                                      "About enabled showing"}));
  EXPECT_EQ(lines_starting(out, "frame-extents"), std::vector<std::string>{"1120 680"});
  EXPECT_FALSE(lines_starting(out, "progress").empty()) << out;
  EXPECT_FALSE(lines_starting(out, "chip").empty()) << out;
  // The order is the order in which the reader visits the pages.
  EXPECT_EQ(lines_starting(out, "page"),
            (std::vector<std::string>{"panel Home", "panel Characters", "panel About", "panel Wardrobe",
                                      "panel Settings"}))
      << "each page's widgets lie in a panel named after it";
  EXPECT_EQ(lines_starting(out, "home-line"), std::vector<std::string>{"Wards, harvests and the long dark."});
  EXPECT_EQ(lines_starting(out, "focused-on-home"), std::vector<std::string>{"Home"})
      << "one object has the focus";

  // Characters: each card is its character's, and the retirement is read whole.
  EXPECT_EQ(lines_starting(out, "heading"), std::vector<std::string>{"Characters"});
  // The two characters saved by save_two_characters are both counted as ready.
  EXPECT_EQ(lines_starting(out, "counts"), std::vector<std::string>{"0 living / 2 ready / 0 retired"});
  EXPECT_EQ(lines_starting(out, "card"),
            (std::vector<std::string>{"Ada: heading Ada, push button Delete character",
                                      "Bram: heading Bram, push button Delete character"}));
  EXPECT_EQ(lines_starting(out, "retire"),
            (std::vector<std::string>{
                "heading Permanently retire Ada?",
                "label This cannot be undone. The character stays in history with its end stats.",
                "label This draft has not entered a realm. It will be archived locally.",
                "push button Permanently retire", "push button Cancel retirement"}));

  EXPECT_EQ(lines_starting(out, "about-row"), std::vector<std::string>{"Game: none"});
  EXPECT_EQ(lines_starting(out, "settings-row"), std::vector<std::string>{"push button Open account"});
  EXPECT_EQ(lines_starting(out, "choices"),
            (std::vector<std::string>{
                "When the game starts: Stay open 1 of 3, Minimise checked 2 of 3, Close 3 of 3"}));
  EXPECT_EQ(lines_starting(out, "combo"), (std::vector<std::string>{"Window size 1280 \u00D7 720 collapsed",
                                                                    "Lettering Classic collapsed"}));
  EXPECT_EQ(lines_starting(out, "lettering"),
            (std::vector<std::string>{"right of its row's words", "focusable click", "focused",
                                      "expanded showing 10 Classic selected", "collapsed"}));
  EXPECT_EQ(lines_starting(out, "size-labelled-by"), std::vector<std::string>{"label Window size"});
  EXPECT_EQ(lines_starting(out, "size-items"),
            std::vector<std::string>{"1280 \u00D7 720, 1600 \u00D7 900, 1920 \u00D7 1080, 2560 \u00D7 1440, "
                                     "3840 \u00D7 2160, Custom"})
      << "an open list's items are read by their own words";
  EXPECT_EQ(lines_starting(out, "size-items-told-otherwise"), std::vector<std::string>{"none"});
  EXPECT_EQ(lines_starting(out, "size-title-labels"), std::vector<std::string>{"combo box Window size"});
  EXPECT_EQ(lines_starting(out, "slider"), std::vector<std::string>{"Render distance 2 32 1"});
  EXPECT_EQ(lines_starting(out, "slider-set"), (std::vector<std::string>{"10", "32"}));
  EXPECT_EQ(lines_starting(out, "value-heard"), std::vector<std::string>{"Render distance"})
      << "a value change is heard without asking";
  EXPECT_EQ(lines_starting(out, "fullscreen-flips"), std::vector<std::string>{"2"});
  ASSERT_TRUE(settings_at_start);
  EXPECT_EQ(settings_at_end.render_distance, 32u) << "the reader's value reached the settings, kept in range";
  EXPECT_EQ(settings_at_end.fullscreen, settings_at_start->fullscreen) << "two clicks, two flips";
  // Under "tab-About" and "tab-Settings" the reader prints one line per control Tab reached; each
  // page needs at least three, each ending " in sight".
  for (const std::string_view page : {"About", "Settings"}) {
    const auto walked = lines_starting(out, fmt::format("tab-{}", page));
    EXPECT_GE(walked.size(), 3u) << page << ": Tab reached its controls";
    for (const std::string& line : walked) EXPECT_TRUE(line.ends_with(" in sight")) << page << ": " << line;
  }
  EXPECT_EQ(lines_starting(out, "held"), std::vector<std::string>{"Close window"})
      << "a reader's hold on the window's buttons outlives page switches";

  ASSERT_EQ(lines_starting(out, "dialog").size(), 1u) << out;
  EXPECT_EQ(lines_starting(out, "dialog-place"), std::vector<std::string>{"showing and tall"});
  // "reader_7" has 8 characters, so caret 8 sits at its end.
  EXPECT_EQ(lines_starting(out, "entry-set"), std::vector<std::string>{"reader_7 caret 8"});
  // Each line is the password's length and its masked text; the 7 is the length of "secret!".
  EXPECT_EQ(lines_starting(out, "password"), (std::vector<std::string>{"6 ******", "7 *******"}));
  EXPECT_EQ(password_typed, "secret!") << "a reader's insert goes into the password, not over it";
  EXPECT_EQ(lines_starting(out, "entry-insert"), std::vector<std::string>{"reader_7_x"})
      << "an insert's length past its text puts in the text alone";
  EXPECT_EQ(username_at_end, "reader_7_x") << "the reader's text reached the field";
  EXPECT_EQ(lines_starting(out, "sign-in-failure"),
            std::vector<std::string>{"notification Wrong name or password. in frame"})
      << "the outcome of signing in is told as a notification, and heard";
  EXPECT_EQ(lines_starting(out, "dialog-heading"), std::vector<std::string>{"Tollen account"});
  // Lines under "event" are what the reader's listeners caught without asking, in the order they
  // arrived.
  EXPECT_EQ(lines_starting(out, "event"),
            (std::vector<std::string>{"selected Settings", "focused Settings", "selection Pages",
                                      "showing Your name Tollen account"}))
      << "the reader heard the page switch, the focus move and the dialogs show without asking";
  EXPECT_EQ(lines_starting(out, "selected-tabs"), std::vector<std::string>{"Settings"})
      << "the shown page's tab is selected, and only it";
  EXPECT_EQ(page_at_end, Page::Settings) << "the reader's click reached the frame as the page's action";

  // Keys reach a reader's key listener before the window acts on them, and one it takes is not
  // acted on.
  EXPECT_EQ(lines_starting(out, "key-heard"), std::vector<std::string>{"Tab"});
  EXPECT_EQ(lines_starting(out, "key-taken"),
            std::vector<std::string>{"Tab kept from the window: moved once"});
  // Also from a listener that answers slowly: the window waits for each answer, in order.
  EXPECT_EQ(lines_starting(out, "slow-typed"), std::vector<std::string>{"'xyz' focused in the dialog"});

  // The Wardrobe's grid is a table of cells named with its count; its tiles tell their place and
  // whether picked, and readers say the tile the keyboard comes to, not its whole row.
  EXPECT_EQ(lines_starting(out, "wardrobe-list"),
            std::vector<std::string>{
                "table A grid of 2 skins table cell Default skin table cell Red Ranger table cell Moss"});
  // Red Ranger is the second of three tiles after Default skin, hence row 1, column 2 and "2 of
  // 3".
  EXPECT_EQ(lines_starting(out, "wardrobe-tile-place"), std::vector<std::string>{"Row 1, column 2"});
  EXPECT_EQ(lines_starting(out, "wardrobe-read"), std::vector<std::string>{"by tile"});
  EXPECT_EQ(lines_starting(out, "wardrobe-tile"),
            std::vector<std::string>{"Red Ranger selected 2 of 3 Red Ranger"});
  EXPECT_EQ(lines_starting(out, "wardrobe-chosen"), std::vector<std::string>{"1 Red Ranger"});

  // A slider tells its row's hint as its description, and its value with its unit.
  EXPECT_EQ(lines_starting(out, "slider-description"),
            std::vector<std::string>{"How far you can see, in chunks. Lower is faster."});
  // The hint is the slider's, not loose text of the page that readers would say on entering it.
  EXPECT_EQ(lines_starting(out, "slider-described-by"),
            std::vector<std::string>{
                "label How far you can see, in chunks. Lower is faster. slider Render distance"});
  EXPECT_EQ(lines_starting(out, "slider-valuetext"), std::vector<std::string>{"['valuetext:12 chunks']"});

  // The name field answers a reader by its pieces.
  EXPECT_EQ(lines_starting(out, "name-word"), std::vector<std::string>{"('Lovelace', 4, 12)"});
  EXPECT_EQ(lines_starting(out, "name-word-before"), std::vector<std::string>{"('Ada ', 0, 4)"});
  EXPECT_EQ(lines_starting(out, "name-word-end"), std::vector<std::string>{"('Ada', 0, 3)"});
  EXPECT_EQ(lines_starting(out, "name-char"), std::vector<std::string>{"('d', 1, 2) 76"});
  EXPECT_EQ(lines_starting(out, "name-line"), std::vector<std::string>{"('Ada Lovelace', 0, 12)"});
  EXPECT_EQ(lines_starting(out, "name-string"), std::vector<std::string>{"('Lovelace', 4, 12)"});
  EXPECT_EQ(lines_starting(out, "name-selections"), std::vector<std::string>{"0"});
  EXPECT_EQ(lines_starting(out, "name-selection"), std::vector<std::string>{"(0, 3) 3"});
  EXPECT_EQ(lines_starting(out, "name-extents"), std::vector<std::string>{"inside the field offset 4"});
  EXPECT_TRUE(dialog_at_end);
  // Printed so the reader's whole transcript shows in the test log.
  std::cout << out;
}

// The window that loses the focus and gets it back tells it with its own signals, as a desktop
// toolkit's window does, and then where the keyboard is; its open dialog is read as the active
// one while the window has the focus, whenever a reader looks.
TEST(AccessibilityBridge, AReaderHearsTheWindowGoAndComeBack) {
  // No display is required: only the bridge runs here, fed hand-built frames, with no window.
  TempDir home;
  PrivateBuses buses(home.path() / "buses");
  ASSERT_TRUE(buses.ready()) << "the accessibility bus did not start: " << buses.error();
  const std::filesystem::path asks = home.path() / "asks";
  std::filesystem::create_directories(asks);
  // The reader asks for the frame to be published again by leaving a file in this folder.
  setenv("READER_ASKS", asks.c_str(), 1);

  // The repaint callback does nothing, since nothing here draws.
  auto repaint = std::make_shared<host::RepaintSignal>([] {});
  auto bridge = host::AccessibilityBridge::start(repaint);
  ASSERT_NE(bridge, nullptr);
  // Builds a node of window 1; parent is an index into frame.nodes, -1 for a top-level node.
  auto node = [](host::AccessibleRole role, std::string name, int parent, std::uint32_t item) {
    host::AccessibleNode n;
    n.role = role;
    n.name = std::move(name);
    n.parent = parent;
    n.item = item;
    n.window = 1;
    return n;
  };
  host::AccessibleFrame frame;
  frame.title = "Tollen";
  frame.active = true;
  // The dialog (index 2) stands beside the page's panel at the top level and Sign in (index 3) is
  // its child; its focus is what the reader must hear after the window comes back.
  frame.nodes = {node(host::AccessibleRole::Panel, "Settings", -1, 0),
                 node(host::AccessibleRole::PushButton, "Check files", 0, 5),
                 node(host::AccessibleRole::Dialog, "Tollen account", -1, 0),
                 node(host::AccessibleRole::PushButton, "Sign in", 2, 21)};
  frame.nodes[3].focused = true;
  // Published once before the reader starts, so its first look finds the dialog active.
  bridge->publish(frame);

  std::atomic<bool> read = false;
  loader::testing::RunResult reader;
  std::thread reader_thread([&] {
    loader::testing::RunOptions o;
    o.timeout = std::chrono::seconds(200);
    reader = loader::testing::run_program("/usr/bin/python3", {WINDOW_EVENTS_CLIENT}, o);
    read = true;
  });
  // Polls until the reader is done rather than waiting a fixed time.
  while (!read) {
    std::error_code ec;
    for (const auto& asked : std::filesystem::directory_iterator(asks, ec)) {
      // A file named "active" republishes the frame as active; any other name republishes it
      // inactive.
      frame.active = asked.path().filename() == "active";
      // Published only when this call removed the file, so each ask is answered once.
      if (std::filesystem::remove(asked.path(), ec)) bridge->publish(frame);
    }
    std::this_thread::sleep_for(20ms);
  }
  reader_thread.join();
  // The bridge is dropped first; then the shared window job runner must stop within
  // JOB_STOP_LIMIT.
  bridge.reset();
  EXPECT_TRUE(window_job_runner().stop_and_wait(JOB_STOP_LIMIT));
  const std::string& out = reader.out;
  ASSERT_EQ(reader.exit_code, 0) << out << reader.err;

  EXPECT_EQ(lines_starting(out, "dialog"), std::vector<std::string>{"Tollen account active"});
  EXPECT_EQ(lines_starting(out, "inactive"), std::vector<std::string>{"window:deactivate frame Tollen"});
  EXPECT_EQ(lines_starting(out, "dialog-inactive"), std::vector<std::string>{"not active"});
  // After activate, the focused button is announced too, so the reader learns where the keyboard
  // is.
  EXPECT_EQ(lines_starting(out, "active"),
            (std::vector<std::string>{"window:activate frame Tollen",
                                      "object:state-changed:focused push button Sign in"}));
  EXPECT_EQ(lines_starting(out, "dialog-active"), std::vector<std::string>{"active"});
}

// The window that says the launcher cannot start closes by its Close button pressed through the
// accessibility bus, as it does by a click: a reader's press is its only way out but Escape.
TEST(AccessibilityBridge, AReaderPressesTheMessageWindowsClose) {
  testing::require_display();
  TempDir home;
  PrivateBuses buses(home.path() / "buses");
  ASSERT_TRUE(buses.ready()) << "the accessibility bus did not start: " << buses.error();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  loader::testing::RunResult reader;
  std::thread reader_thread;
  // Atomic because the main thread sets closed after the window returns while the reader thread
  // polls it.
  std::atomic<bool> closed = false, closed_by_watchdog = false;
  host::RunHooks hooks;
  hooks.after_draw = [&](host::WindowHost&, long frame) {
    // Only the first frame starts the reader; later frames change nothing.
    if (frame != 0) return;
    reader_thread = std::thread([&] {
      loader::testing::RunOptions o;
      o.timeout = std::chrono::seconds(120);
      // "Close" names the button for the client to press; its output must be exactly "pressed"
      // followed by a newline, as checked below.
      reader = loader::testing::run_program("/usr/bin/python3", {READER_PRESS_CLIENT, "Close"}, o);
      // Pressed, the window closes at once; unpressed, it is closed as a window manager would.
      for (int i = 0; i < 600 && !closed; ++i) std::this_thread::sleep_for(50ms);
      if (!closed) {
        closed_by_watchdog = true;
        // Asks the window to close as a window manager would, so the test ends even when the press
        // did nothing; the flag makes that case fail below.
        ask_window_to_close(x.d, "Tollen", getpid());
      }
    });
  };
  // Returns only when the window has closed.
  auto shown = show_message_window(host::RendererKind::OpenGl,
                                   {"Revovavoviv cannot start", "The data home is not yours alone."}, hooks);
  // Set right after the window returns, so the reader thread's wait ends without asking the window
  // to close.
  closed = true;
  // Joined before any ASSERT can leave the test, since destroying a joinable std::thread ends the
  // program.
  if (reader_thread.joinable()) reader_thread.join();
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(reader.exit_code, 0) << reader.out << reader.err;
  EXPECT_EQ(reader.out, "pressed\n");
  EXPECT_FALSE(closed_by_watchdog) << "Close pressed through the bus left the window open";
  EXPECT_TRUE(window_job_runner().stop_and_wait(JOB_STOP_LIMIT));
}

}  // namespace
}  // namespace loader::app
