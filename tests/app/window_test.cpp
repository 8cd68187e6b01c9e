// The real window on the display server named by DISPLAY (scripts/test.sh starts Xvfb).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/drawing/accessibility.hpp"
#include "app/host/pictures.hpp"
#include "app/host/window_host.hpp"
#include "app/host/window_options.hpp"
#include "app/launcher_app.hpp"
#include "app/open_window.hpp"
#include "platform/window_focus.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "x11_windows.hpp"

extern char** environ;

namespace loader::app {
namespace {

using namespace std::chrono_literals;
using loader::testing::TempDir;

void require_display() {
  const char* d = std::getenv("DISPLAY");
  ASSERT_TRUE(d != nullptr && *d != '\0') << "the window tests need a display; scripts/test.sh starts Xvfb";
}

// A launcher started in the background, stopped (killed) when the test ends.
class Launcher {
 public:
  explicit Launcher(std::map<std::string, std::optional<std::string>> env,
                    std::vector<std::string> args = {}) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      if (!env.contains(entry.substr(0, entry.find('=')))) env_strings.push_back(entry);
    }
    for (const auto& [k, v] : env)
      if (v) env_strings.push_back(k + "=" + *v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = loader::testing::launcher_program().string();
    std::vector<char*> argv{program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Launcher() {
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  bool running() {
    if (exit_code_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return false;
    }
    return true;
  }

  // Waits for the window to show; false when the program ended or it took too long.
  bool wait_for_window(XDisplay* d) {
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      if (has_window(d, "Tollen", pid_)) return true;
      if (!running()) return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Asks the window to close as a window manager would, then waits for the exit code.
  std::optional<int> close_and_wait(XDisplay* d) {
    ask_window_to_close(d, "Tollen", pid_);
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      if (!running()) return exit_code_;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

class BothRenderers : public ::testing::TestWithParam<host::RendererKind> {};
INSTANTIATE_TEST_SUITE_P(Window, BothRenderers,
                         ::testing::Values(host::RendererKind::OpenGl, host::RendererKind::Vulkan),
                         [](const auto& info) {
                           return std::string(info.param == host::RendererKind::OpenGl ? "OpenGl" : "Vulkan");
                         });

TEST_P(BothRenderers, OpensDrawsFramesAndShowsTheHomeScene) {
  require_display();
  TempDir home;
  std::optional<host::RgbaImage> shot;
  long frames = 0;
  host::RunHooks hooks;
  hooks.after_draw = [&](host::WindowHost& h, long frame) {
    frames = frame + 1;
    if (frame >= 5) {
      shot = h.read_frame();
      h.close();
    } else {
      h.request_repaint_after(0ms);
    }
  };
  auto create = [&](host::WindowHost& h) -> std::unique_ptr<host::Application> {
    return std::make_unique<LauncherApp>(h, store::SettingsStore{home.path(), {}});
  };
  auto run = host::run_window(launcher_window_options(GetParam(), false), create, hooks);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(frames, 6);
  ASSERT_TRUE(shot.has_value());
  ASSERT_EQ(shot->width, 1120);
  ASSERT_EQ(shot->height, 680);

  std::filesystem::create_directories(SCREENSHOT_DIR);
  std::string name = GetParam() == host::RendererKind::OpenGl ? "window-opengl.png" : "window-vulkan.png";
  ASSERT_TRUE(host::write_png_file(std::filesystem::path(SCREENSHOT_DIR) / name, *shot).has_value());

  // Not blank: many colours over a wide range of brightness.
  std::set<std::uint32_t> colours;
  int darkest = 255, brightest = 0;
  for (std::size_t i = 0; i < shot->pixels.size(); i += 4) {
    colours.insert(std::uint32_t(shot->pixels[i]) << 16 | std::uint32_t(shot->pixels[i + 1]) << 8 |
                   shot->pixels[i + 2]);
    int luma = (shot->pixels[i] * 3 + shot->pixels[i + 1] * 6 + shot->pixels[i + 2]) / 10;
    darkest = std::min(darkest, luma);
    brightest = std::max(brightest, luma);
  }
  EXPECT_GT(colours.size(), 500u);
  EXPECT_GT(brightest - darkest, 100);

  // The scene's landmarks where the window frame puts them: the amber selection bar of the Home
  // entry, the darkened sidebar beside the lighter picture, the close button's cross.
  auto px = [&](int x, int y) { return &shot->pixels[(std::size_t(y) * shot->width + x) * 4]; };
  const std::uint8_t* bar = px(13, 130);
  EXPECT_GT(bar[0], 200);
  EXPECT_GT(bar[1], 140);
  EXPECT_LT(bar[2], 120);
  const std::uint8_t* entry = px(150, 140);  // the selected entry's blue fill
  EXPECT_GT(entry[2], entry[0] + 10);
  auto luma = [&](int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += px(x, y)[0] * 0.3 + px(x, y)[1] * 0.6 + px(x, y)[2] * 0.1;
    return sum / double((x1 - x0) * (y1 - y0));
  };
  EXPECT_LT(luma(20, 330, 210, 560), luma(700, 250, 1100, 420) - 10) << "the sidebar darkens the scene";
  int cross = 0;
  for (int y = 6; y < 26; ++y)
    for (int x = 1084; x < 1110; ++x) cross += px(x, y)[0] > 150;
  EXPECT_GT(cross, 8) << "the close button's glyph";
}

// Draws one texture scaled up 100 times; the frame shows how it was filtered.
class TextureApp final : public host::Application {
 public:
  TextureApp(host::WindowHost& h, host::TextureFilter filter) {
    // 2 x 1: red, blue. Created 1 x 1 first, then updated to its real size.
    auto t = h.renderer().create_texture({1, 1, {0, 255, 0, 255}}, filter);
    if (!t) return;
    texture = std::move(*t);
    updated = h.renderer().update_texture(texture, {2, 1, {255, 0, 0, 255, 0, 0, 255, 255}}).has_value();
  }
  void update(host::WindowHost&) override {
    if (texture) ImGui::GetBackgroundDrawList()->AddImage(texture.imgui_id(), ImVec2(0, 0), ImVec2(200, 100));
  }
  host::Texture texture;
  bool updated = false;
};

// The glyphs of the stored typeface are baked on another thread while the window opens;
// the atlas the first frame draws with is the one the window would bake itself.
TEST_P(BothRenderers, GlyphsBakedWhileTheWindowOpensMatchThoseBakedInIt) {
  require_display();
  TempDir home;
  auto first_atlas = [&](bool bake_early) {
    std::vector<std::uint8_t> pixels;
    host::RunHooks hooks;
    hooks.after_draw = [&](host::WindowHost& h, long) {
      unsigned char* p = nullptr;
      int w = 0, h_px = 0;
      ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&p, &w, &h_px);
      pixels.assign(p, p + std::size_t(w) * std::size_t(h_px) * 4);
      h.close();
    };
    auto create = [&](host::WindowHost& h) -> std::unique_ptr<host::Application> {
      return std::make_unique<LauncherApp>(h, store::SettingsStore{home.path(), {}});
    };
    auto options = launcher_window_options(GetParam(), false);
    if (bake_early) options.typeface = store::Settings{}.typeface;
    auto run = host::run_window(options, create, hooks);
    EXPECT_TRUE(run.has_value()) << run.error();
    return pixels;
  };
  auto in_window = first_atlas(false);
  auto early = first_atlas(true);
  ASSERT_GT(in_window.size(), 1000u);
  EXPECT_TRUE(early == in_window);
}

TEST_P(BothRenderers, TexturesKeepTheirFilteringAndCanBeUpdated) {
  require_display();
  for (auto filter : {host::TextureFilter::Nearest, host::TextureFilter::Linear}) {
    std::optional<host::RgbaImage> shot;
    bool updated = false;
    int width = 0, max_side = 0;
    host::RunHooks hooks;
    hooks.after_draw = [&](host::WindowHost& h, long) {
      shot = h.read_frame();
      max_side = h.renderer().max_texture_side();
      h.close();
    };
    auto run = host::run_window(
        launcher_window_options(GetParam(), false),
        [&](host::WindowHost& h) -> std::unique_ptr<host::Application> {
          auto app = std::make_unique<TextureApp>(h, filter);
          updated = app->updated;
          width = app->texture.width();
          return app;
        },
        hooks);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_TRUE(updated);
    EXPECT_EQ(width, 2);
    EXPECT_GE(max_side, 2048);
    ASSERT_TRUE(shot.has_value());
    // Just left of the middle: pure red when nearest, a red-blue blend when linear.
    const std::uint8_t* p = &shot->pixels[(std::size_t(50) * shot->width + 90) * 4];
    if (filter == host::TextureFilter::Nearest) {
      EXPECT_EQ(p[0], 255);
      EXPECT_EQ(p[2], 0);
    } else {
      EXPECT_GT(p[0], 100);
      EXPECT_GT(p[2], 60);
    }
    // Clamped edges: the far left stays red rather than wrapping round to blue.
    const std::uint8_t* edge = &shot->pixels[(std::size_t(50) * shot->width + 1) * 4];
    EXPECT_GT(edge[0], 240);
    EXPECT_LT(edge[2], 15);
  }
}

TEST(Window, RepaintRequestsFromOtherThreadsAreSafeWhileTheWindowCloses) {
  require_display();
  std::atomic<bool> stop{false};
  std::atomic<long> requests{0};
  std::vector<std::thread> jobs;
  long frames = 0;
  host::RunHooks hooks;
  hooks.after_draw = [&](host::WindowHost& h, long frame) {
    frames = frame + 1;
    if (frame == 20) h.close();
  };
  auto run = host::run_window(
      launcher_window_options(host::RendererKind::OpenGl, false),
      [&](host::WindowHost& h) -> std::unique_ptr<host::Application> {
        for (int i = 0; i < 3; ++i)
          jobs.emplace_back([signal = h.repaint_signal(), &stop, &requests] {
            while (!stop) {
              signal->request_now();
              ++requests;
            }
          });
        return std::make_unique<TextureApp>(h, host::TextureFilter::Linear);
      },
      hooks);
  // The jobs outlive the window, as background jobs do: they go on asking after it closed.
  for (const long closed_at = requests.load(); !jobs.empty() && requests.load() < closed_at + 1000;)
    std::this_thread::yield();
  stop = true;
  for (auto& j : jobs) j.join();
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(frames, 21) << "the jobs' requests kept the frames coming";
}

// Asks for frame after frame; what it draws changes only in the chosen way.
class CountingApp final : public host::Application {
 public:
  enum class Change { Nothing, Geometry, TexturePixels };
  CountingApp(host::WindowHost& h, Change change) : change_(change) {
    if (auto t = h.renderer().create_texture({1, 1, {9, 9, 9, 255}}, host::TextureFilter::Nearest))
      texture_ = std::move(*t);
  }
  void update(host::WindowHost& h) override {
    ++updates;
    float x = change_ == Change::Geometry ? float(updates) : 0.0f;
    ImGui::GetBackgroundDrawList()->AddImage(texture_.imgui_id(), ImVec2(x, 0), ImVec2(x + 50, 50));
    if (change_ == Change::TexturePixels)
      (void)h.renderer().update_texture(texture_, {1, 1, {std::uint8_t(updates), 9, 9, 255}});
    if (updates == 12)
      h.close();
    else
      h.request_repaint_after(0ms);
  }
  int updates = 0;

 private:
  Change change_;
  host::Texture texture_;
};

TEST(Window, UnchangedFramesAreNotDrawnAgain) {
  require_display();
  struct Case {
    CountingApp::Change change;
    bool all_shown;
  } cases[] = {{CountingApp::Change::Nothing, false},
               {CountingApp::Change::Geometry, true},
               {CountingApp::Change::TexturePixels, true}};
  for (const Case& c : cases) {
    int shown = 0, updates = 0;
    CountingApp* app_seen = nullptr;
    host::RunHooks hooks;
    hooks.on_presented = [&](host::WindowHost&, long) { ++shown; };
    hooks.after_frame = [&](host::WindowHost&) { updates = app_seen->updates; };
    auto run = host::run_window(
        launcher_window_options(host::RendererKind::OpenGl, false),
        [&](host::WindowHost& h) -> std::unique_ptr<host::Application> {
          auto app = std::make_unique<CountingApp>(h, c.change);
          app_seen = app.get();
          return app;
        },
        hooks);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(updates, 12);
    if (c.all_shown)
      EXPECT_EQ(shown, 12) << int(c.change);
    else
      EXPECT_LT(shown, 6) << "an unchanged frame was drawn again";
  }
}

// A text field that holds the keyboard and a Save button under it, which keeps what the field
// held when it was clicked; a frame only when the window asks for one.
class TypingApp final : public host::Application {
 public:
  void update(host::WindowHost&) override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 90));
    ImGui::Begin("##typing", nullptr, ImGuiWindowFlags_NoDecoration);
    if (!ImGui::IsAnyItemActive() && !saved) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##field", &text);
    if (ImGui::Button("Save")) saved = text;
    save_x = int(ImGui::GetItemRectMin().x + ImGui::GetItemRectSize().x / 2);
    save_y = int(ImGui::GetItemRectMin().y + ImGui::GetItemRectSize().y / 2);
    ImGui::End();
  }
  std::string text;
  std::optional<std::string> saved;
  int save_x = 0, save_y = 0;
};

// Keys come all at once, as they do to a window whose frames are slower than the typing (a
// password manager's auto-type, a software renderer), with a click on Save right behind them
// in the second case: every key is typed without more input, and the click waits for them.
TEST(Window, KeysTappedBetweenTwoFramesAreAllTypedWithoutMoreInput) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  struct Case {
    std::vector<std::string> keys;
    bool click;
    std::string typed;
  } cases[] = {
      {{"a", "b", "c", "d", "e", "f", "g", "h", "BackSpace", "BackSpace", "BackSpace", "x"}, false, "abcdex"},
      {{"Z", "e", "d", "underscore", "q", "u", "i", "c", "k", "underscore", "t", "y", "p", "e", "r", "1"},
       true,
       "Zed_quick_typer1"},
  };
  for (const Case& c : cases) {
    TypingApp* app = nullptr;
    std::shared_ptr<host::RepaintSignal> signal;
    int frames = 0, waits_for_input = 0;
    bool sent = false;
    std::atomic<bool> done{false}, gave_up{false};
    host::RunHooks hooks;
    // The field's and the click's, after each frame (the app goes with the window).
    std::string text;
    std::optional<std::string> saved;
    hooks.after_frame = [&](host::WindowHost& h) {
      text = app->text;
      saved = app->saved;
      if ((c.click ? saved.has_value() : text == c.typed) || gave_up) {
        h.close();
        return;
      }
      if (sent && !h.repaint_signal()->deadline())
        ++waits_for_input;  // input left in the queue, and the window would sleep until more came
      // Once the field holds the keyboard, the keys come; then the window gets no more input.
      if (++frames == 3) {
        send_key_taps(x.d, "Tollen", getpid(), c.keys);
        if (c.click) send_click(x.d, "Tollen", getpid(), app->save_x, app->save_y);
        sent = true;
      }
      if (!sent) h.request_repaint_after(0ms);
    };
    std::mutex m;
    std::condition_variable finished;
    std::thread watchdog([&] {
      std::unique_lock lock(m);
      if (finished.wait_for(lock, 30s, [&] { return done.load(); })) return;
      gave_up = true;
      if (signal) signal->request_now();
    });
    host::WindowOptions options = launcher_window_options(host::RendererKind::OpenGl, false);
    options.typeface = store::Typeface::Classic;
    auto run = host::run_window(
        options,
        [&](host::WindowHost& h) -> std::unique_ptr<host::Application> {
          {
            std::lock_guard lock(m);
            signal = h.repaint_signal();
          }
          auto made = std::make_unique<TypingApp>();
          app = made.get();
          return made;
        },
        hooks);
    {
      std::lock_guard lock(m);
      done = true;
    }
    finished.notify_all();
    watchdog.join();
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_TRUE(sent);
    EXPECT_FALSE(gave_up) << "the window stopped with input still queued";
    EXPECT_EQ(waits_for_input, 0);
    EXPECT_EQ(text, c.typed);
    if (c.click) {
      EXPECT_EQ(saved, std::optional<std::string>(c.typed)) << "the click overtook the typing";
    }
  }
}

// Its layout settles after `settling` updates; it draws where the update count puts it.
class SettlingApp final : public host::Application {
 public:
  explicit SettlingApp(int settling) : settling_(settling) {}
  void update(host::WindowHost& h) override {
    ++updates;
    float x = float(updates);
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(x, 0), ImVec2(x + 50, 50), IM_COL32_WHITE);
    if (++frames_seen_ > 2) h.close();
    h.request_repaint_after(0ms);
  }
  bool layout_settling() const override { return updates < settling_; }
  int updates = 0;

 private:
  int settling_;
  int frames_seen_ = 0;
};

TEST(Window, TheFirstFrameShownIsTheSettledOne) {
  require_display();
  struct Case {
    int settling;
    int updates_before_first_frame;
  } cases[] = {{0, 1}, {1, 1}, {3, 3}, {100, 5}};  // at most four extra layouts
  for (const Case& c : cases) {
    SettlingApp* app_seen = nullptr;
    int first = -1;
    host::RunHooks hooks;
    hooks.on_presented = [&](host::WindowHost&, long frame) {
      if (frame == 0) first = app_seen->updates;
    };
    auto run = host::run_window(
        launcher_window_options(host::RendererKind::OpenGl, false),
        [&](host::WindowHost&) -> std::unique_ptr<host::Application> {
          auto app = std::make_unique<SettlingApp>(c.settling);
          app_seen = app.get();
          return app;
        },
        hooks);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(first, c.updates_before_first_frame) << c.settling;
  }
}

// The display server's key repeat as a test found it, put back as the test ends.
struct KeyRepeatKept {
  XDisplay* d;
  KeyRepeatSetting was = key_repeat(d);
  ~KeyRepeatKept() { set_key_repeat(d, was); }
};

// A held key repeats as in the desktop's other windows: after the display server's delay, at
// its pace, and never where the desktop repeats no key.
TEST(Window, AHeldKeyRepeatsAsTheDesktopSays) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  const KeyRepeatKept restore{x.d};
  struct Case {
    KeyRepeatSetting desktop;
    float delay, rate;  // the toolkit's, in seconds
  } cases[] = {
      {{500, 30, true}, 0.5f, 0.03f},
      {{900, 50, true}, 0.9f, 0.05f},
      {{500, 30, false}, std::numeric_limits<float>::max(), 0.0f},
  };
  for (const Case& c : cases) {
    set_key_repeat(x.d, c.desktop);
    float delay = -1, rate = -1;
    host::RunHooks hooks;
    hooks.on_presented = [&](host::WindowHost& h, long) {
      delay = ImGui::GetIO().KeyRepeatDelay;
      rate = ImGui::GetIO().KeyRepeatRate;
      h.close();
    };
    auto run = host::run_window(
        launcher_window_options(host::RendererKind::OpenGl, false),
        [](host::WindowHost&) -> std::unique_ptr<host::Application> {
          return std::make_unique<SettlingApp>(0);
        },
        hooks);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_FLOAT_EQ(delay, c.delay) << c.desktop.delay_ms;
    EXPECT_FLOAT_EQ(rate, c.rate) << c.desktop.interval_ms;
  }
}

// The desktop's key repeat and double-click time changed while the window is open (as `xset r
// rate`, `xset -r` and a settings manager change them) hold from the next key or click: with
// repeat turned off a held BackSpace deletes one letter, with it on again at a quick pace more.
TEST(Window, RepeatAndDoubleClickChangedWhileTheWindowIsOpenHold) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  const KeyRepeatKept restore{x.d};
  set_key_repeat(x.d, {600, 30, true});
  std::optional<SettingsManager> settings(std::in_place, x.d, 400);

  TypingApp* app = nullptr;
  std::atomic<int> frames{0};
  std::atomic<std::size_t> length{0};
  std::atomic<bool> held{false}, finished{false};
  std::atomic<float> delay{0}, rate{0}, double_click{0};
  host::RunHooks hooks;
  hooks.after_frame = [&](host::WindowHost& h) {
    const ImGuiIO& io = ImGui::GetIO();
    length = app->text.size();
    held = io.KeysDown[GLFW_KEY_BACKSPACE];
    delay = io.KeyRepeatDelay;
    rate = io.KeyRepeatRate;
    double_click = io.MouseDoubleClickTime;
    ++frames;
    if (finished) h.close();
    h.request_repaint_after(10ms);
  };
  // Frames go on while the test waits for `what`.
  auto wait_for = [&](auto&& what) {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      if (what()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  auto some_frames = [&] {
    const int now = frames;
    return wait_for([&] { return frames >= now + 3; });
  };
  struct Case {
    KeyRepeatSetting desktop;
    bool repeats;
  } cases[] = {{{500, 30, false}, false}, {{200, 40, true}, true}, {{200, 40, false}, false}};
  std::vector<std::string> failures;
  std::thread player([&] {
    // The window's own thread draws; this one types, on a connection of its own.
    if (!wait_for([&] { return frames >= 5; })) failures.push_back("the window drew no frames");
    fake_pointer_move(x.d, "Tollen", getpid(), 300, 80);  // on nothing
    fake_key_taps(x.d, {"End"});  // the field took the keyboard with its text selected
    some_frames();
    for (const Case& c : cases) {
      set_key_repeat(x.d, c.desktop);
      const std::size_t before = length;
      fake_key(x.d, "BackSpace", true);
      wait_for([&] { return held.load(); });
      std::this_thread::sleep_for(1200ms);
      fake_key(x.d, "BackSpace", false);
      wait_for([&] { return !held; });
      some_frames();
      const std::size_t deleted = before - length;
      const std::string what =
          fmt::format("repeat {} at {} ms, {} ms: {} deleted", c.desktop.on ? "on" : "off",
                      c.desktop.delay_ms, c.desktop.interval_ms, deleted);
      if (c.repeats ? deleted < 2 : deleted != 1) failures.push_back(what);
      const float want_delay =
          c.desktop.on ? float(c.desktop.delay_ms) / 1000 : std::numeric_limits<float>::max();
      if (delay != want_delay ||
          (c.desktop.on && std::fabs(rate - float(c.desktop.interval_ms) / 1000) > 1e-6f))
        failures.push_back(what +
                           fmt::format(": the toolkit's delay {} and rate {}", delay.load(), rate.load()));
    }
    if (double_click != 0.4f)
      failures.push_back(fmt::format("double-click time {} at the start", double_click.load()));
    settings->set_double_click_time(700);
    fake_click(x.d);
    if (!wait_for([&] { return double_click == 0.7f; }))
      failures.push_back(fmt::format("double-click time {} after the change", double_click.load()));
    settings.reset();
    fake_click(x.d);
    if (!wait_for([&] { return double_click == 0.3f; }))
      failures.push_back(fmt::format("double-click time {} once the manager left", double_click.load()));
    finished = true;
  });
  auto run = host::run_window(
      launcher_window_options(host::RendererKind::OpenGl, false),
      [&](host::WindowHost&) -> std::unique_ptr<host::Application> {
        auto made = std::make_unique<TypingApp>();
        made->text = std::string(400, 'x');
        app = made.get();
        return made;
      },
      hooks);
  finished = true;
  player.join();
  ASSERT_TRUE(run.has_value()) << run.error();
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

// A change of the desktop's key repeat made while BackSpace is held holds for it at once, as it
// does for a held letter, which the display server repeats itself: turned off, the held key
// deletes no more; a new pace is the toolkit's from the next frame.
TEST(Window, ARepeatChangedWhileAKeyIsHeldHoldsForThatKey) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  const KeyRepeatKept restore{x.d};
  set_key_repeat(x.d, {150, 30, true});

  TypingApp* app = nullptr;
  std::atomic<int> frames{0};
  std::atomic<std::size_t> length{0};
  std::atomic<bool> held{false}, finished{false};
  std::atomic<float> delay{0}, rate{0};
  host::RunHooks hooks;
  hooks.after_frame = [&](host::WindowHost& h) {
    const ImGuiIO& io = ImGui::GetIO();
    length = app->text.size();
    held = io.KeysDown[GLFW_KEY_BACKSPACE];
    delay = io.KeyRepeatDelay;
    rate = io.KeyRepeatRate;
    ++frames;
    if (finished) h.close();
    h.request_repaint_after(10ms);
  };
  auto wait_for = [&](auto&& what) {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      if (what()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  auto frames_pass = [&](int n) {
    const int now = frames;
    return wait_for([&] { return frames >= now + n; });
  };
  struct Case {
    KeyRepeatSetting then;
    bool repeats;
  } cases[] = {{{150, 30, false}, false}, {{150, 20, true}, true}};
  std::vector<std::string> failures;
  std::thread player([&] {
    if (!wait_for([&] { return frames >= 5; })) failures.push_back("the window drew no frames");
    fake_pointer_move(x.d, "Tollen", getpid(), 300, 80);  // on nothing
    fake_key_taps(x.d, {"End"});
    frames_pass(3);
    for (const Case& c : cases) {
      const std::string what =
          fmt::format("changed to {} at {} ms while held", c.then.on ? "on" : "off", c.then.interval_ms);
      set_key_repeat(x.d, {150, 30, true});
      const std::size_t before = length;
      fake_key(x.d, "BackSpace", true);
      // It repeats at the first pace, then the desktop changes.
      if (!wait_for([&] { return held && before - length >= 3; }))
        failures.push_back(what + ": it never repeated before the change");
      set_key_repeat(x.d, c.then);
      const float want_delay = c.then.on ? 0.15f : std::numeric_limits<float>::max();
      const float want_rate = float(c.then.interval_ms) / 1000;
      if (!wait_for(
              [&] { return delay == want_delay && (!c.then.on || std::fabs(rate - want_rate) < 1e-6f); }))
        failures.push_back(what +
                           fmt::format(": the toolkit's delay {} and rate {}", delay.load(), rate.load()));
      // Held on for a while after it took the change.
      const std::size_t taken = length;
      frames_pass(20);
      if (c.repeats ? !wait_for([&] { return taken - length >= 3; }) : length != taken)
        failures.push_back(what + fmt::format(": {} deleted after the change", taken - length));
      fake_key(x.d, "BackSpace", false);
      wait_for([&] { return !held; });
      frames_pass(3);
    }
    finished = true;
  });
  auto run = host::run_window(
      launcher_window_options(host::RendererKind::OpenGl, false),
      [&](host::WindowHost&) -> std::unique_ptr<host::Application> {
        auto made = std::make_unique<TypingApp>();
        made->text = std::string(4000, 'x');
        app = made.get();
        return made;
      },
      hooks);
  finished = true;
  player.join();
  ASSERT_TRUE(run.has_value()) << run.error();
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

TEST(Window, EitherRendererReportsAWindowThatCannotOpen) {
  loader::testing::ScopedEnv no_display("DISPLAY", ":4093");
  for (auto kind : {host::RendererKind::OpenGl, host::RendererKind::Vulkan}) {
    bool made = false;
    auto run = host::run_window(launcher_window_options(kind, false),
                                [&](host::WindowHost&) -> std::unique_ptr<host::Application> {
                                  made = true;
                                  return nullptr;
                                });
    ASSERT_FALSE(run.has_value());
    EXPECT_FALSE(run.error().empty());
    EXPECT_FALSE(made);
  }
}

TEST(WindowRoad, SecondStartExitsAtOnceAndTheFirstWindowStays) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  TempDir home;
  Launcher first({{"REVOVAVOVIV_HOME", home.path().string()}, {"REVOVAVOVIV_RENDERER", std::nullopt}});
  ASSERT_TRUE(first.wait_for_window(x.d));
  EXPECT_TRUE(std::filesystem::exists(home / "loader.lock"));

  loader::testing::RunOptions opts;
  opts.env = {{"REVOVAVOVIV_HOME", home.path().string()}};
  auto second = loader::testing::run_launcher({}, opts);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(platform::focus_existing_window("Tollen"));
  EXPECT_FALSE(platform::focus_existing_window("No window has this title"));

  EXPECT_EQ(first.close_and_wait(x.d), std::optional<int>(0));
  // The lock went with the first window: a new start opens a window again.
  Launcher third({{"REVOVAVOVIV_HOME", home.path().string()}, {"REVOVAVOVIV_RENDERER", std::nullopt}});
  ASSERT_TRUE(third.wait_for_window(x.d));
  EXPECT_EQ(third.close_and_wait(x.d), std::optional<int>(0));
}

// A session bus that takes connections and never answers: the keyring's calls wait on it.
class SilentBus {
 public:
  explicit SilentBus(const std::filesystem::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0)
      ADD_FAILURE() << "the silent bus could not listen";
  }
  ~SilentBus() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string address() const { return "unix:path=" + path_.string(); }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Closing, then starting again while the closing process still waits for a keyring that never
// answers: the start opens its own window, once that process has ended (its last writes made).
TEST(WindowRoad, AStartRightAfterACloseOpensAWindow) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  TempDir home;
  SilentBus bus(home / "bus");
  std::map<std::string, std::optional<std::string>> env{{"REVOVAVOVIV_HOME", home.path().string()},
                                                        {"REVOVAVOVIV_RENDERER", std::nullopt},
                                                        {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
  Launcher first(env);
  ASSERT_TRUE(first.wait_for_window(x.d));
  ask_window_to_close(x.d, "Tollen", first.pid());
  for (auto until = std::chrono::steady_clock::now() + 60s;
       has_window(x.d, "Tollen", first.pid()) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(has_window(x.d, "Tollen", first.pid()));

  Launcher second(env);
  ASSERT_TRUE(second.wait_for_window(x.d)) << "the start gave up on the closing window's lock";
  EXPECT_FALSE(first.running()) << "one window at a time: the second opens once the first has ended";
  EXPECT_EQ(second.close_and_wait(x.d), std::optional<int>(0));
}

TEST(WindowRoad, TheWindowShowsTheLaunchersNameClassIconAndSizes) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  TempDir home;
  Launcher launcher({{"REVOVAVOVIV_HOME", home.path().string()}, {"REVOVAVOVIV_RENDERER", std::nullopt}});
  ASSERT_TRUE(launcher.wait_for_window(x.d));
  std::optional<WindowFacts> facts;
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    facts = window_facts(x.d, "Tollen", launcher.pid());
    if (!facts || facts->shown) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(facts.has_value() && facts->shown);
  EXPECT_EQ(facts->class_name, "tollen-launcher");
  EXPECT_EQ(facts->width, 1120);
  EXPECT_EQ(facts->height, 680);
  EXPECT_EQ(facts->min_width, 920);
  EXPECT_EQ(facts->min_height, 600);
  EXPECT_EQ(facts->icon_width, 256);
  EXPECT_EQ(facts->icon_height, 256);
  EXPECT_FALSE(facts->decorated) << "the window draws its own title strip";
  EXPECT_EQ(launcher.close_and_wait(x.d), std::optional<int>(0));
}

// On a desktop of scale 2 (and 1.5) the window opens at its size in points times the scale,
// with its smallest size scaled alike, draws at that many pixels, and a click where the
// Settings entry lies in pixels opens the Settings page.
TEST(WindowScale, OpensAtTheDesktopsScaleAndTakesClicksInPixels) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  struct Case {
    int dpi;
    host::RendererKind renderer;
    int width, height, min_width, min_height;
  } cases[] = {{192, host::RendererKind::OpenGl, 2240, 1360, 1840, 1200},
               {144, host::RendererKind::Vulkan, 1680, 1020, 1380, 900}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    DesktopScale desktop(x.d, c.dpi);
    TempDir home;
    LauncherApp* app = nullptr;
    std::optional<WindowFacts> facts;
    std::optional<host::RgbaImage> shot;
    float scale = 0;
    std::optional<Vec2> entry;  // the Settings entry's centre, in points
    long frames = 0;
    bool clicked = false, switched = false;
    host::RunHooks hooks;
    hooks.after_draw = [&](host::WindowHost& h, long frame) {
      if (frame == 0) shot = h.read_frame();
    };
    hooks.after_frame = [&](host::WindowHost& h) {
      ++frames;
      if (!facts) {
        scale = h.content_scale();
        facts = window_facts(x.d, "Tollen", getpid());
        if (const a11y::Node* n = a11y::find(a11y::Role::PageTab, "Settings")) entry = n->rect.centre();
      }
      // Some frames with the pointer resting on the entry, then the click; a bounded number of
      // frames for the page to switch.
      switched = app->state().page == Page::Settings;
      if (switched || !entry || frames > 3000) {
        h.close();
        return;
      }
      const int px = int(std::lround(entry->x * scale)), py = int(std::lround(entry->y * scale));
      if (frames == 2) move_pointer_to(x.d, "Tollen", getpid(), px, py);
      if (frames == 6) {
        send_click(x.d, "Tollen", getpid(), px, py);
        clicked = true;
      }
      h.request_repaint_after(10ms);
    };
    auto create = [&](host::WindowHost& h) -> std::unique_ptr<host::Application> {
      auto made = std::make_unique<LauncherApp>(h, store::SettingsStore{home.path(), {}});
      app = made.get();
      return made;
    };
    auto run = host::run_window(launcher_window_options(c.renderer, false), create, hooks);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_FLOAT_EQ(scale, float(c.dpi) / 96);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->width, c.width);
    EXPECT_EQ(facts->height, c.height);
    EXPECT_EQ(facts->min_width, c.min_width);
    EXPECT_EQ(facts->min_height, c.min_height);
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(shot->width, c.width);
    EXPECT_EQ(shot->height, c.height);
    ASSERT_TRUE(entry.has_value()) << "the sidebar's Settings entry is in the record";
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(switched);
  }
}

// The window reaching a screen of scale 2 (the content-scale callback's call) takes the scale
// at once: the glyphs are rasterised again for it and the window keeps its size in points,
// twice as many pixels; back on scale 1 it is as it opened.
TEST(WindowScale, AChangeOfScaleRebuildsTheFontsAndKeepsTheSizeInPoints) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  DesktopScale desktop(x.d, 96);
  TempDir home;
  struct Seen {
    float scale, font_scale;
    ImVec2 points, pixels_per_point;
  };
  std::vector<Seen> seen;  // one per scale, once the window has its new size
  const float steps[] = {1, 2, 1};
  std::size_t step = 0;
  long frames = 0;
  host::RunHooks hooks;
  hooks.after_draw = [&](host::WindowHost& h, long) {
    ++frames;
    auto shot = h.read_frame();
    const ImGuiIO& io = ImGui::GetIO();
    const int want_w = int(std::lround(1120 * steps[step])), want_h = int(std::lround(680 * steps[step]));
    if (shot && shot->width == want_w && shot->height == want_h && !h.fonts().needs_rebuild()) {
      seen.push_back(
          {h.content_scale(), h.fonts().pixel_scale(), io.DisplaySize, io.DisplayFramebufferScale});
      if (++step < std::size(steps)) h.change_content_scale(steps[step]);
    }
    if (step == std::size(steps) || frames > 3000) {
      h.close();
      return;
    }
    h.request_repaint_after(10ms);
  };
  auto create = [&](host::WindowHost& h) -> std::unique_ptr<host::Application> {
    return std::make_unique<LauncherApp>(h, store::SettingsStore{home.path(), {}});
  };
  auto run = host::run_window(launcher_window_options(host::RendererKind::OpenGl, false), create, hooks);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_EQ(seen.size(), std::size(steps));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].scale, steps[i]);
    EXPECT_EQ(seen[i].font_scale, steps[i]);
    EXPECT_FLOAT_EQ(seen[i].points.x, 1120);
    EXPECT_FLOAT_EQ(seen[i].points.y, 680);
    EXPECT_FLOAT_EQ(seen[i].pixels_per_point.x, steps[i]);
    EXPECT_FLOAT_EQ(seen[i].pixels_per_point.y, steps[i]);
  }
}

TEST(WindowRoad, BackgroundStartOpensWithoutTakingTheFocus) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  TempDir home;
  watch_minimise_requests(x.d);
  Launcher launcher({{"REVOVAVOVIV_HOME", home.path().string()}, {"REVOVAVOVIV_RENDERER", std::nullopt}},
                    {"--live-managed", "--background"});
  ASSERT_TRUE(launcher.wait_for_window(x.d));
  // A window that takes the focus does so as it shows, before the launcher minimises it: once
  // the minimise request is in, any focus request has been carried out.
  ASSERT_TRUE(wait_for_minimise_request(x.d, "Tollen", launcher.pid(), 60s));
  EXPECT_FALSE(has_focus(x.d, "Tollen", launcher.pid()));
  EXPECT_EQ(launcher.close_and_wait(x.d), std::optional<int>(0));
}

TEST(WindowRoad, RendererVariableOnlySelectsVulkanWhenExact) {
  require_display();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  TempDir home;
  // Which renderer a running launcher draws with, once it has started one: the Vulkan one has
  // Mesa's software Vulkan device loaded, the OpenGL one its software GL driver.
  enum class Drawn { NotYet, Vulkan, OpenGl };
  auto drawn_with = [](pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    if (text.find("libvulkan_lvp") != std::string::npos) return Drawn::Vulkan;
    if (text.find("_dri.so") != std::string::npos) return Drawn::OpenGl;
    return Drawn::NotYet;
  };
  for (const char* value : {"vulkan", "Vulkan", "vulkan ", "opengl"}) {
    const Drawn wanted = std::string_view(value) == "vulkan" ? Drawn::Vulkan : Drawn::OpenGl;
    Launcher launcher({{"REVOVAVOVIV_HOME", home.path().string()}, {"REVOVAVOVIV_RENDERER", value}});
    ASSERT_TRUE(launcher.wait_for_window(x.d)) << '"' << value << "\" did not open a window";
    // The window shows before its renderer starts: wait for a sign of the one it chose, in
    // either case, so that a wrong choice cannot pass by being looked at too early.
    Drawn drawn = drawn_with(launcher.pid());
    for (auto until = std::chrono::steady_clock::now() + 60s;
         drawn == Drawn::NotYet && launcher.running() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
      drawn = drawn_with(launcher.pid());
    }
    EXPECT_EQ(drawn, wanted) << '"' << value << '"';
    EXPECT_EQ(launcher.close_and_wait(x.d), std::optional<int>(0)) << value;
  }
}

TEST(WindowRoad, OpenGlFailureRestartsWithVulkanAndPassesItsResultOn) {
  // A display that does not exist makes the OpenGL window fail; the restarted copy fails too.
  // A renderer value that chose OpenGL is replaced in the copy's environment, not repeated.
  for (std::optional<std::string> renderer :
       {std::optional<std::string>(), std::optional<std::string>("Vulkan")}) {
    TempDir home;
    loader::testing::RunOptions opts;
    opts.env = {
        {"REVOVAVOVIV_HOME", home.path().string()}, {"DISPLAY", ":4093"}, {"REVOVAVOVIV_RENDERER", renderer}};
    auto run = loader::testing::run_launcher({}, opts);
    EXPECT_EQ(run.exit_code, 1) << renderer.value_or("(not set)");
    EXPECT_TRUE(run.err.starts_with("OpenGL could not open the window (")) << run.err;
    EXPECT_EQ(run.err.find("OpenGL", 1), std::string::npos) << "the copy tried OpenGL again:\n" << run.err;
    // The copy reports its own failure (the display is missing for it too).
    auto copy = run.err.find("); trying again with vulkan.\nThe window could not open: ");
    EXPECT_NE(copy, std::string::npos) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  }
}

TEST(WindowFocus, NothingToDoWithoutADisplay) {
  loader::testing::ScopedEnv no_display("DISPLAY", nullptr);
  EXPECT_FALSE(platform::focus_existing_window("Tollen"));
}

// Settings changed in the window that the disk would not take as it closed are lost: the close
// names the file and the process ends with a failing status, as any other exit that loses the
// player's work. Kept settings end it with 0.
TEST(WindowRoad, ALostSettingsWriteAtCloseEndsWithAFailingStatus) {
  require_display();
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked);
    TempDir home;
    ASSERT_EQ(setenv("REVOVAVOVIV_HOME", home.path().c_str(), 1), 0);
    // A folder with something in it holds the file's name: no write can replace it.
    if (blocked) std::filesystem::create_directories(home / "settings.json" / "kept");
    LauncherApp* app = nullptr;
    host::RunHooks hooks;
    hooks.after_frame = [&](host::WindowHost& h) {
      app->state().store.settings.fullscreen = true;
      h.close();
    };
    auto code = run_launcher_window(host::RendererKind::OpenGl, WindowConfig{}, hooks, {},
                                    [&](LauncherApp& made) { app = &made; });
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(*code, blocked ? 1 : 0);
    if (!blocked) {
      EXPECT_TRUE(std::filesystem::is_regular_file(home / "settings.json"));
    }
  }
}

}  // namespace
}  // namespace loader::app
