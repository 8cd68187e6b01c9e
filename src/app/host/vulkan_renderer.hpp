// The Vulkan renderer: Dear ImGui's Vulkan backend for buffers and the draw loop, with a
// pipeline, descriptor sets and samplers of our own so that every texture keeps its
// filtering (the backend of this ImGui version samples everything through one sampler).
#pragma once

#include <memory>

#include "app/host/renderer.hpp"

struct GLFWwindow;

namespace loader::app::host {

// Needs a GLFW window made without a client API. Fails with a sentence when no Vulkan
// device can draw into the window.
std::expected<std::unique_ptr<Renderer>, std::string> make_vulkan_renderer(GLFWwindow* window);
// The same in two steps: the instance and the device first, which need no ImGui context (so
// they can start while other threads still fill the font atlas), then the swapchain, the
// pipelines and ImGui's backend once the context exists. Only a started renderer finishes.
std::expected<std::unique_ptr<Renderer>, std::string> start_vulkan_device(GLFWwindow* window);
std::expected<void, std::string> finish_vulkan_renderer(Renderer& started);

}  // namespace loader::app::host
