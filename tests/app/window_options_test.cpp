#include <gtest/gtest.h>

#include "app/window_options.hpp"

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
