#include <gtest/gtest.h>

#include "app/host/window_options.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/host/x11_input.hpp"
#include "store/settings.hpp"
#include "support/temp_dir.hpp"

namespace loader::app {
namespace {

TEST(RendererChoice, OnlyTheExactSelectorPicksVulkan) {
  EXPECT_EQ(choose_renderer("vulkan"), host::RendererKind::Vulkan);
  for (const char* other : {"Vulkan", "VULKAN", "vulkan ", " vulkan", "", "opengl", "vulkan\n"})
    EXPECT_EQ(choose_renderer(other), host::RendererKind::OpenGl) << '"' << other << '"';
  EXPECT_EQ(choose_renderer(nullptr), host::RendererKind::OpenGl);
}

TEST(WindowOptions, AreTheLaunchersOwn) {
  host::WindowOptions o = launcher_window_options(host::RendererKind::OpenGl, false);
  EXPECT_EQ(o.title, "Tollen");
  EXPECT_EQ(o.app_id, "tollen-launcher");
  EXPECT_EQ(o.width, 1120);
  EXPECT_EQ(o.height, 680);
  EXPECT_EQ(o.min_width, 920);
  EXPECT_EQ(o.min_height, 600);
  EXPECT_TRUE(o.resizable);
  EXPECT_FALSE(o.decorated);
  EXPECT_TRUE(o.activate);
  ASSERT_TRUE(o.icon.valid());
  EXPECT_EQ(o.icon.get().width, 256);
  EXPECT_EQ(o.icon.get().height, 256);
  EXPECT_EQ(o.icon.get().pixels.size(), std::size_t(256) * 256 * 4);

  host::WindowOptions background = launcher_window_options(host::RendererKind::Vulkan, true);
  EXPECT_FALSE(background.activate);
  EXPECT_EQ(background.renderer, host::RendererKind::Vulkan);
}

}  // namespace
}  // namespace loader::app

namespace loader::app::host {
namespace {

TEST(WindowEdgeDrag, MovesOnlyTheDraggedEdgesAndKeepsTheMinimumSize) {
  const WindowRect start{100, 50, 1120, 680};
  struct Case {
    ResizeEdge edge;
    int dx, dy;
    WindowRect want;
  } cases[] = {
      {ResizeEdge::East, 30, 99, {100, 50, 1150, 680}},
      {ResizeEdge::West, -30, 0, {70, 50, 1150, 680}},
      {ResizeEdge::South, 5, 20, {100, 50, 1120, 700}},
      {ResizeEdge::North, 0, 20, {100, 70, 1120, 660}},
      {ResizeEdge::NorthWest, 10, 10, {110, 60, 1110, 670}},
      {ResizeEdge::SouthEast, -10, -10, {100, 50, 1110, 670}},
      {ResizeEdge::NorthEast, 10, -10, {100, 40, 1130, 690}},
      {ResizeEdge::SouthWest, -10, 10, {90, 50, 1130, 690}},
      // Dragged past the minimum: the size stops at 920 x 600 and the far edges stay.
      {ResizeEdge::West, 500, 0, {300, 50, 920, 680}},
      {ResizeEdge::North, 0, 500, {100, 130, 1120, 600}},
      {ResizeEdge::SouthEast, -500, -500, {100, 50, 920, 600}},
  };
  for (const Case& c : cases) {
    WindowRect got = dragged_rect(start, c.edge, c.dx, c.dy, 920, 600);
    EXPECT_EQ(got, c.want) << int(c.edge) << " by " << c.dx << "," << c.dy << ": got " << got.x << ","
                           << got.y << " " << got.w << "x" << got.h;
  }
}

}  // namespace
}  // namespace loader::app::host

namespace loader::app {
namespace {

TEST(WindowSettings, TypefaceComesFromTheSettingsFile) {
  testing::TempDir dir;
  EXPECT_EQ(store::load_settings(dir / "home").settings.typeface, Typeface::Classic);
  testing::write_text(dir / "home" / "settings.json", R"({"typeface": "fell", "unknown": [1]})");
  EXPECT_EQ(store::load_settings(dir / "home").settings.typeface, Typeface::Fell);
  testing::write_text(dir / "home" / "settings.json", R"({"typeface": "comic"})");
  EXPECT_EQ(store::load_settings(dir / "home").settings.typeface, Typeface::Classic);
}

// The desktop's settings as its settings manager publishes them (XSETTINGS): the double-click
// time is found among the others in either byte order, and a cut or odd property tells nothing.
TEST(DesktopSettings, AnIntegerIsReadFromTheSettingsInEitherByteOrder) {
  auto property = [](bool big) {
    std::vector<std::uint8_t> p;
    auto card = [&](std::uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) p.push_back(std::uint8_t(v >> (8 * (big ? bytes - 1 - i : i))));
    };
    auto name = [&](std::uint8_t type, std::string_view n) {
      p.push_back(type);
      p.push_back(0);
      card(std::uint32_t(n.size()), 2);
      p.insert(p.end(), n.begin(), n.end());
      while (p.size() % 4 != 0) p.push_back(0);
      card(7, 4);  // the serial of its last change
    };
    p = {std::uint8_t(big ? 1 : 0), 0, 0, 0};
    card(3, 4);  // the property's serial
    card(4, 4);  // the count of settings
    name(1, "Net/ThemeName");
    card(5, 4);
    p.insert(p.end(), {'A', 'd', 'w', 'a', 'i', 0, 0, 0});
    name(2, "Gtk/Colour");
    for (std::uint32_t part : {1, 2, 3, 4}) card(part, 2);  // red, green, blue, alpha
    name(0, "Net/DoubleClickTime");
    card(450, 4);
    name(0, "Net/DndDragThreshold");
    card(8, 4);
    return p;
  };
  for (const bool big : {false, true}) {
    const std::vector<std::uint8_t> p = property(big);
    EXPECT_EQ(host::xsettings_integer(p, "Net/DoubleClickTime"), std::optional<std::int32_t>(450)) << big;
    EXPECT_EQ(host::xsettings_integer(p, "Net/DndDragThreshold"), std::optional<std::int32_t>(8)) << big;
    EXPECT_EQ(host::xsettings_integer(p, "Net/ThemeName"), std::nullopt) << "a string is no integer";
    EXPECT_EQ(host::xsettings_integer(p, "Net/CursorBlinkTime"), std::nullopt);
    for (std::size_t cut : {std::size_t(0), std::size_t(11), std::size_t(30), p.size() - 6, p.size() - 1})
      EXPECT_EQ(host::xsettings_integer(std::span(p.data(), cut), "Net/DndDragThreshold"), std::nullopt)
          << big << " cut at " << cut;
  }
}

// The server's 32-bit clock made one that does not wrap, for keys and the pointer alike: it goes
// on past the wrap, and a time read a little behind the last one (a press of another kind read
// later) is that much behind, leaving the clock where it was.
TEST(ServerClock, GoesOnPastTheWrapAndTellsATimeBehindAsBehind) {
  const std::uint64_t start = 0xFFFFFF00u;
  struct Read {
    std::uint32_t time;
    std::uint64_t count;
  } reads[] = {
      {0xFFFFFF00u, start},         {0xFFFFFF10u, start + 0x10},  {0x00000010u, start + 0x110},
      {0x00000008u, start + 0x108}, {0x00000020u, start + 0x120}, {0xFFFFFFF0u, start + 0xF0},
  };
  host::ServerClock clock;
  for (const Read& r : reads) EXPECT_EQ(clock.at(r.time), r.count) << std::hex << r.time;
}

}  // namespace
}  // namespace loader::app
