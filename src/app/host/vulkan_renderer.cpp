/*
 * Implements the Renderer interface on Vulkan for a GLFW window, drawing Dear ImGui's draw data
 * through the ImGui Vulkan backend and its window helpers. Starting is split in two steps.
 * start_device makes the instance, the surface, the device and queue, the descriptor pool and the
 * upload command pool, and chooses the surface format and present mode; start_drawing then builds
 * the swapchain, this file's pipeline and samplers, and starts the backend. Each frame runs
 * new_frame, then render, which acquires a swapchain image, records and submits, then present,
 * which queues that image only if render submitted. Textures live in a map keyed by their
 * descriptor set's handle value, and record patches each draw list so a callback binds that set
 * before the commands that use it. read_frame draws the last draw data again into an offscreen
 * image and copies its pixels back.
 */
#include "app/host/vulkan_renderer.hpp"

#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_vulkan.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <vector>

#include "imgui_vulkan_shaders.hpp"

namespace loader::app::host {

namespace {

// A Vulkan parameter record, zeroed, with its type set.
template <typename T>
T vk_struct(VkStructureType type) {
  // Value-initialised, so every count and pointer the caller does not set stays zero or null.
  T v{};
  v.sType = type;
  return v;
}

// The backend reports failures through this hook; they are kept and surface as the next
// operation's error instead of stopping the program.
VkResult backend_error = VK_SUCCESS;
// Only negative results are errors in Vulkan; positive ones such as VK_SUBOPTIMAL_KHR are statuses
// and are not kept. start_drawing resets the value before starting the backend and reads it
// afterwards, and a later failure overwrites an earlier one.
void note_backend_result(VkResult r) {
  if (r < 0) backend_error = r;
}

// Turns a result into words for the error messages built here; a code without its own phrase is
// shown by number, so VK_ERROR_FRAGMENTED_POOL (-12) becomes "Vulkan error -12".
std::string vk_text(VkResult r) {
  switch (r) {
    case VK_ERROR_OUT_OF_HOST_MEMORY:
      return "out of memory";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return "out of graphics memory";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "initialisation failed";
    case VK_ERROR_DEVICE_LOST:
      return "the device was lost";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return "no compatible driver";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      return "an extension is missing";
    case VK_ERROR_SURFACE_LOST_KHR:
      return "the window surface was lost";
    default:
      return fmt::format("Vulkan error {}", int(r));
  }
}

// What a draw callback needs to bind a texture's descriptor set.
struct BindTarget {
  // Both fields are set by record just before the backend draws, and are read only by bind_texture
  // during that draw.
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
};
// Global because the ImGui callback gets no pointer to the renderer; it holds meaning only while
// record's call to the backend is running.
BindTarget bind_target;

// Runs for the zero-length commands that record inserts; their UserCallbackData is the texture id,
// which is the descriptor set's handle. It binds that set at set 0 of pipeline_layout_ on the
// command buffer being recorded, so the draws after it sample that texture.
void bind_texture(const ImDrawList*, const ImDrawCmd* cmd) {
  auto set = reinterpret_cast<VkDescriptorSet>(cmd->UserCallbackData);
  vkCmdBindDescriptorSets(bind_target.command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, bind_target.layout, 0,
                          1, &set, 0, nullptr);
}

// One 2D image with its memory and view; the sizes stay zero until make_image_object succeeds, and
// destroy_image returns all of it to this empty state.
struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  int width = 0, height = 0;
};

// filter decides which of the two samplers write_set puts into set.
struct DeviceTexture {
  Image image;
  VkDescriptorSet set = VK_NULL_HANDLE;
  TextureFilter filter = TextureFilter::Linear;
};

// Every Vulkan handle starts null, so shut_down, which the destructor runs, frees only what a
// partial start managed to make.
class VulkanRenderer final : public Renderer {
 public:
  // The window is not owned; it must outlive the renderer, since the surface is made from it.
  explicit VulkanRenderer(GLFWwindow* window) : window_(window) {}
  ~VulkanRenderer() override { shut_down(); }

  // The device's half of the start, which needs no toolkit context, then the rest.
  std::expected<void, std::string> start_device();
  std::expected<void, std::string> start_drawing();

  RendererKind kind() const override { return RendererKind::Vulkan; }
  // Read from the limits that pick_device stores; before that runs, limits_ is zeroed and this
  // returns 0.
  int max_texture_side() const override { return int(limits_.maxImageDimension2D); }

  // The pixels must be exactly width × height × 4 bytes, so a 3×2 picture needs 24. The sizes are
  // multiplied as size_t, so large sides do not overflow int.
  std::expected<Texture, std::string> create_texture(const RgbaImage& image, TextureFilter filter) override {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
      return std::unexpected(std::string("the picture has no pixels or a wrong size"));
    // make_image destroys whatever it made when it fails, so a rejected picture leaves nothing
    // allocated.
    DeviceTexture t;
    t.filter = filter;
    if (auto made = make_image(image, t.image); !made) return std::unexpected(made.error());
    return add_texture(t);
  }

  // Gives a made image its descriptor set and a texture handle.
  std::expected<Texture, std::string> add_texture(DeviceTexture t) {
    // The set comes from pool_, which holds at most 4096 sets shared with the backend. When the
    // pool is full, the allocation fails and the image is destroyed here, so a failed add leaves
    // nothing behind.
    auto alloc = vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    alloc.descriptorPool = pool_;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &set_layout_;
    if (VkResult r = vkAllocateDescriptorSets(device_, &alloc, &t.set); r != VK_SUCCESS) {
      destroy_image(t.image);
      return std::unexpected(fmt::format("the graphics device gave no texture ({})", vk_text(r)));
    }
    // The set must point at the image's view and sampler before any frame can bind it.
    write_set(t);
    // The descriptor set's own value is the texture's handle, so record and bind_texture can turn
    // a draw command's texture id straight back into the set and the textures_ key.
    auto handle = reinterpret_cast<std::uintptr_t>(t.set);
    textures_[handle] = t;
    content_changed();
    return make_texture(handle, t.image.width, t.image.height, this);
  }

  std::expected<void, std::string> update_texture(Texture& texture, const RgbaImage& image) override {
    // A handle unknown to textures_, such as one whose texture was destroyed, is refused with the
    // same message as a bad size.
    auto it = textures_.find(texture.handle());
    if (!texture || it == textures_.end() ||
        image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4 || image.width <= 0 ||
        image.height <= 0)
      return std::unexpected(std::string("the picture has no pixels or a wrong size"));
    // Frames in flight may still sample the old pixels.
    vkDeviceWaitIdle(device_);
    // The reference stays valid through the steps below, because std::map does not move its
    // entries.
    DeviceTexture& t = it->second;
    // Same size: the pixels are written into the existing image. upload's first barrier starts
    // from an undefined layout, which discards the old contents, and that is harmless because
    // every texel is rewritten.
    if (t.image.width == image.width && t.image.height == image.height) {
      if (auto up = upload(image, t.image); !up) return up;
    } else {
      // Different size: the new image is made before the old one is destroyed, so a failure leaves
      // the texture as it was. The descriptor set is kept and only rewritten to the new view, so
      // the handle stays the same.
      Image fresh;
      if (auto made = make_image(image, fresh); !made) return std::unexpected(made.error());
      destroy_image(t.image);
      t.image = fresh;
      write_set(t);
    }
    set_size(texture, image.width, image.height);
    content_changed();
    return {};
  }

  void new_frame() override { ImGui_ImplVulkan_NewFrame(); }

  void render(ImDrawData* data, const float clear[4], int fb_w, int fb_h) override {
    // The clear colour is stored before any early return, because record reads clear_, and
    // read_frame's later redraw uses the same colour.
    std::copy_n(clear, 4, clear_);
    // Cleared first, so present does nothing unless this call reaches a successful submit.
    frame_ready_ = false;
    // A zero-sized framebuffer, as with a minimised window, draws nothing and leaves the swapchain
    // alone.
    if (fb_w <= 0 || fb_h <= 0) return;
    // The swapchain is rebuilt when acquire or present flagged it, or when the framebuffer size no
    // longer matches; if the rebuild leaves no swapchain, the frame is skipped.
    if (rebuild_swapchain_ || fb_w != wd_.Width || fb_h != wd_.Height) {
      if (!resize(fb_w, fb_h)) return;
    }
    // The semaphores come from the slot that present advances, while the image comes from
    // FrameIndex, which acquire fills in; the two indices move independently.
    VkSemaphore acquired = wd_.FrameSemaphores[wd_.SemaphoreIndex].ImageAcquiredSemaphore;
    VkSemaphore done = wd_.FrameSemaphores[wd_.SemaphoreIndex].RenderCompleteSemaphore;
    VkResult r =
        vkAcquireNextImageKHR(device_, wd_.Swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &wd_.FrameIndex);
    // Out of date: the image cannot be used, so the frame is dropped and the next render rebuilds
    // first. Suboptimal: the image is still drawn now, and the rebuild waits for the next call.
    if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
      rebuild_swapchain_ = true;
      if (r == VK_ERROR_OUT_OF_DATE_KHR) return;
    } else if (r != VK_SUCCESS) {
      return;
    }
    ImGui_ImplVulkanH_Frame* fd = &wd_.Frames[wd_.FrameIndex];
    // The command buffer and pool in this frame slot may still belong to the slot's previous
    // submission; the fence shows when it is done, so the pool can be reset. The fence is then
    // reset for this submission to signal again.
    vkWaitForFences(device_, 1, &fd->Fence, VK_TRUE, UINT64_MAX);
    vkResetFences(device_, 1, &fd->Fence);
    vkResetCommandPool(device_, fd->CommandPool, 0);
    auto begin = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(fd->CommandBuffer, &begin);
    // The window's render pass and this image's framebuffer; read_frame passes its own pass and
    // framebuffer to the same recorder.
    record(data, fd->CommandBuffer, wd_.RenderPass, fd->Framebuffer, fb_w, fb_h);
    vkEndCommandBuffer(fd->CommandBuffer);
    // The wait on the acquired semaphore applies only at colour output, so vertex work may start
    // before the image is free; done is signalled for present to wait on.
    VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    auto submit = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &acquired;
    submit.pWaitDstStageMask = &wait_stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &fd->CommandBuffer;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &done;
    // A failed submit leaves frame_ready_ false, so present skips this frame instead of waiting on
    // a semaphore that will never be signalled.
    frame_ready_ = vkQueueSubmit(queue_, 1, &submit, fd->Fence) == VK_SUCCESS;
  }

  // With a software device (lavapipe) on an X server without DRI3, such as Xvfb, the driver's
  // presentation waits here for the frame's rendering and then copies its pixels through the X
  // connection (no shared memory without DRI3), while the caller waits: on a loaded machine
  // that copy, not the present mode or the fences, is what bounds the frame rate. OpenGL's
  // software path shares memory with the server and is the quicker one there.
  void present() override {
    // Cleared at once, so a second present without a new render does nothing.
    if (!frame_ready_) return;
    frame_ready_ = false;
    // The same slot render used, because SemaphoreIndex has not moved since then.
    VkSemaphore done = wd_.FrameSemaphores[wd_.SemaphoreIndex].RenderCompleteSemaphore;
    auto info = vk_struct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &done;
    info.swapchainCount = 1;
    info.pSwapchains = &wd_.Swapchain;
    info.pImageIndices = &wd_.FrameIndex;
    VkResult r = vkQueuePresentKHR(queue_, &info);
    // Only flagged here; the swapchain is rebuilt at the start of the next render.
    if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) rebuild_swapchain_ = true;
    // The slot wraps at the image count, so with three images it goes 0, 1, 2, 0.
    wd_.SemaphoreIndex = (wd_.SemaphoreIndex + 1) % wd_.ImageCount;
  }

  void reload_font_atlas() override {
    // The atlas's coverage as one byte a texel, read as white with that alpha: what an RGBA
    // copy would hold, for a quarter of the bytes to stage and copy.
    unsigned char* pixels = nullptr;
    // The pixel pointer belongs to ImGui's atlas; it is only read here, while upload copies it to
    // the staging buffer.
    int w = 0, h = 0;
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    // font_ is cleared before the new image is made, so if any step below fails it is left empty
    // rather than holding the old atlas.
    font_.reset();
    DeviceTexture t;
    t.filter = TextureFilter::Linear;
    // Red, green and blue read as one and alpha reads the stored byte, so a coverage byte of 128
    // samples as white at about half alpha.
    const VkComponentMapping white_with_alpha = {VK_COMPONENT_SWIZZLE_ONE, VK_COMPONENT_SWIZZLE_ONE,
                                                 VK_COMPONENT_SWIZZLE_ONE, VK_COMPONENT_SWIZZLE_R};
    // The span below has one byte per texel, so a 512×128 atlas stages 65,536 bytes, and upload
    // copies exactly w × h texels.
    bool made = w > 0 && h > 0 &&
                make_image_object(w, h, VK_FORMAT_R8_UNORM,
                                  VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, t.image,
                                  white_with_alpha);
    // add_texture will not run, so the image made above is destroyed here; add_texture cleans up
    // after its own failures.
    if (made && !upload({pixels, std::size_t(w) * std::size_t(h)}, w, h, t.image)) {
      destroy_image(t.image);
      made = false;
    }
    if (made)
      if (auto added = add_texture(t)) font_ = std::move(*added);
    // Called on every path, so ImGui always gets whatever id font_ now has, even an empty one.
    io.Fonts->SetTexID(font_.imgui_id());
  }

  std::optional<RgbaImage> read_frame(int fb_w, int fb_h) override;

 protected:
  // A handle that is not in the map is ignored, so destroying the same texture twice does nothing
  // the second time.
  void destroy_texture(std::uintptr_t handle) override {
    auto it = textures_.find(handle);
    if (it == textures_.end()) return;
    // Frames in flight may still sample this image through its set.
    vkDeviceWaitIdle(device_);
    // Returning a set needs the pool's FREE_DESCRIPTOR_SET bit, which start_device sets.
    vkFreeDescriptorSets(device_, pool_, 1, &it->second.set);
    destroy_image(it->second.image);
    textures_.erase(it);
    content_changed();
  }

 private:
  std::expected<void, std::string> make_instance();
  std::expected<void, std::string> pick_device();
  std::expected<void, std::string> make_pipeline();
  bool resize(int w, int h);
  void shut_down();

  // Returns the first index that is allowed by bits and has every flag in want. With bits 0b0110,
  // only types 1 and 2 are tried, in that order. A want of 0 accepts any allowed type.
  std::expected<std::uint32_t, std::string> memory_type(std::uint32_t bits,
                                                        VkMemoryPropertyFlags want) const {
    for (std::uint32_t i = 0; i < memory_.memoryTypeCount; ++i)
      if ((bits & (1u << i)) != 0 && (memory_.memoryTypes[i].propertyFlags & want) == want) return i;
    return std::unexpected(std::string("the graphics device has no suitable memory"));
  }

  // Host-visible and coherent memory lets upload and read_frame map the buffer and use it without
  // flushing.
  std::expected<void, std::string> make_buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer,
                                               VkDeviceMemory& memory) {
    auto info = vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (VkResult r = vkCreateBuffer(device_, &info, nullptr, &buffer); r != VK_SUCCESS)
      return std::unexpected(vk_text(r));
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device_, buffer, &req);
    auto type = memory_type(req.memoryTypeBits,
                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    auto alloc = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = type.value_or(0);
    // A missing memory type is reported as device memory running out, so the message reads "out of
    // graphics memory".
    VkResult r = type ? vkAllocateMemory(device_, &alloc, nullptr, &memory) : VK_ERROR_OUT_OF_DEVICE_MEMORY;
    // The buffer is destroyed and set to null, so the caller's cleanup checks see nothing to free;
    // memory is left as the caller passed it.
    if (r != VK_SUCCESS) {
      vkDestroyBuffer(device_, buffer, nullptr);
      buffer = VK_NULL_HANDLE;
      return std::unexpected(vk_text(r));
    }
    // The whole allocation is bound at offset 0; each buffer has its own allocation.
    vkBindBufferMemory(device_, buffer, memory, 0);
    return {};
  }

  // One mip level and one layer with optimal tiling, starting in an undefined layout. Before it is
  // sampled, upload or a render pass must give it contents. An empty mapping is the identity
  // swizzle.
  std::expected<void, std::string> make_image_object(int w, int h, VkFormat format, VkImageUsageFlags usage,
                                                     Image& out, VkComponentMapping components = {}) {
    auto info = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {std::uint32_t(w), std::uint32_t(h), 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (VkResult r = vkCreateImage(device_, &info, nullptr, &out.image); r != VK_SUCCESS)
      return std::unexpected(fmt::format("the graphics device refused the texture ({})", vk_text(r)));
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(device_, out.image, &req);
    // Device-local memory is preferred; a device with no such type for this image falls back to
    // any type it allows.
    auto type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type) type = memory_type(req.memoryTypeBits, 0);
    auto alloc = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = type.value_or(0);
    VkResult r =
        type ? vkAllocateMemory(device_, &alloc, nullptr, &out.memory) : VK_ERROR_OUT_OF_DEVICE_MEMORY;
    // Every failure path destroys what has been made so far, so out is empty afterwards and its
    // size stays zero.
    if (r != VK_SUCCESS) {
      destroy_image(out);
      return std::unexpected(fmt::format("the graphics device refused the texture ({})", vk_text(r)));
    }
    vkBindImageMemory(device_, out.image, out.memory, 0);
    auto view = vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view.image = out.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    view.components = components;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (VkResult rv = vkCreateImageView(device_, &view, nullptr, &out.view); rv != VK_SUCCESS) {
      destroy_image(out);
      return std::unexpected(fmt::format("the graphics device refused the texture ({})", vk_text(rv)));
    }
    // The sizes are set only once every step has succeeded.
    out.width = w;
    out.height = h;
    return {};
  }

  // RGBA8 matches RgbaImage's byte order, so its pixels are copied without conversion.
  std::expected<void, std::string> make_image(const RgbaImage& image, Image& out) {
    auto made = make_image_object(image.width, image.height, VK_FORMAT_R8G8B8A8_UNORM,
                                  VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, out);
    if (!made) return made;
    if (auto up = upload(image, out); !up) {
      destroy_image(out);
      return up;
    }
    return {};
  }

  // The view is destroyed before the image, and the image before its memory. Each handle is
  // checked, so a partly made image can be passed. The reset makes a second call do nothing.
  void destroy_image(Image& i) {
    if (i.view != VK_NULL_HANDLE) vkDestroyImageView(device_, i.view, nullptr);
    if (i.image != VK_NULL_HANDLE) vkDestroyImage(device_, i.image, nullptr);
    if (i.memory != VK_NULL_HANDLE) vkFreeMemory(device_, i.memory, nullptr);
    i = {};
  }

  void write_set(const DeviceTexture& t) {
    VkDescriptorImageInfo info{};
    // Nearest uses nearest_; every other filter gets linear_.
    info.sampler = t.filter == TextureFilter::Nearest ? nearest_ : linear_;
    info.imageView = t.image.view;
    // The layout that upload's final barrier leaves the image in.
    info.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    auto write = vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    // Binding 0, a combined image sampler, matching set_layout_ from make_pipeline.
    write.dstSet = t.set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &info;
    vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
  }

  // Runs commands once and waits for them.
  template <typename F>
  std::expected<void, std::string> one_time(F&& record_commands) {
    // The command buffer comes from upload_pool_, never from a frame's pool, so it does not clash
    // with per-frame resets.
    auto alloc = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    alloc.commandPool = upload_pool_;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (VkResult r = vkAllocateCommandBuffers(device_, &alloc, &cb); r != VK_SUCCESS)
      return std::unexpected(vk_text(r));
    auto begin = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb, &begin);
    record_commands(cb);
    vkEndCommandBuffer(cb);
    auto submit = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    // The submit has no fence, so the wait is on the whole queue. When this returns, the GPU is
    // done and the caller may free its staging buffer.
    VkResult r = vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE);
    if (r == VK_SUCCESS) r = vkQueueWaitIdle(queue_);
    // The buffer is freed whether or not the submit worked.
    vkFreeCommandBuffers(device_, upload_pool_, 1, &cb);
    if (r != VK_SUCCESS) return std::unexpected(vk_text(r));
    return {};
  }

  // Covers the single mip level and layer that every image made here has. One queue is used for
  // everything, so no queue family transfer is needed.
  static void barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                      VkAccessFlags src, VkAccessFlags dst, VkPipelineStageFlags src_stage,
                      VkPipelineStageFlags dst_stage) {
    auto b = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.oldLayout = from;
    b.newLayout = to;
    b.srcAccessMask = src;
    b.dstAccessMask = dst;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
  }

  // RgbaImage pixels are four bytes a texel, and the copy region below assumes that rows are
  // tightly packed.
  std::expected<void, std::string> upload(const RgbaImage& image, Image& target) {
    return upload(image.pixels, image.width, image.height, target);
  }

  std::expected<void, std::string> upload(std::span<const std::uint8_t> pixels, int width, int height,
                                          Image& target) {
    VkBuffer staging = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // The staging buffer is exactly the size of the pixel span, so the span must hold width ×
    // height texels in the image's format: 4 bytes each for RGBA, 1 for the font atlas.
    VkDeviceSize size = pixels.size();
    if (auto made = make_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, staging, memory); !made)
      return std::unexpected(fmt::format("the graphics device refused the texture ({})", made.error()));
    void* mapped = nullptr;
    vkMapMemory(device_, memory, 0, size, 0, &mapped);
    std::memcpy(mapped, pixels.data(), size);
    vkUnmapMemory(device_, memory);
    auto done = one_time([&](VkCommandBuffer cb) {
      // Starting from an undefined layout drops any earlier contents before the copy writes every
      // texel.
      barrier(cb, target.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
              VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
              VK_PIPELINE_STAGE_TRANSFER_BIT);
      VkBufferImageCopy region{};
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.imageExtent = {std::uint32_t(width), std::uint32_t(height), 1};
      vkCmdCopyBufferToImage(cb, staging, target.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
      // Makes the copied texels visible to fragment shaders, in the layout write_set names.
      barrier(cb, target.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
              VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
              VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    });
    // Freed only now, because one_time has waited for the copy to finish.
    vkDestroyBuffer(device_, staging, nullptr);
    vkFreeMemory(device_, memory, nullptr);
    if (!done)
      return std::unexpected(fmt::format("the graphics device refused the texture ({})", done.error()));
    return {};
  }

  // Records one frame into a render pass: the backend draws, our callbacks bind each
  // command's texture before it.
  void record(ImDrawData* data, VkCommandBuffer cb, VkRenderPass pass, VkFramebuffer framebuffer, int w,
              int h) {
    // The clear colour is the one from the last render; the render area starts at 0,0 and covers
    // the whole framebuffer.
    VkClearValue clear{};
    std::copy_n(clear_, 4, clear.color.float32);
    auto info = vk_struct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    info.renderPass = pass;
    info.framebuffer = framebuffer;
    info.renderArea.extent = {std::uint32_t(w), std::uint32_t(h)};
    info.clearValueCount = 1;
    info.pClearValues = &clear;
    vkCmdBeginRenderPass(cb, &info, VK_SUBPASS_CONTENTS_INLINE);
    // With no draw data or no lists, the pass is still begun and ended, so the target is cleared.
    if (data != nullptr && data->CmdListsCount > 0) {
      bind_target = {cb, pipeline_layout_};
      // Each list gets a binding callback wherever the texture changes; the lists are
      // given back unchanged afterwards.
      std::vector<ImVector<ImDrawCmd>> saved(std::size_t(data->CmdListsCount));
      // Before each command whose texture differs from the one last bound and is registered, a
      // zero-element copy with bind_texture as its callback is inserted. A list A, A, B, A becomes
      // bind A, A, A, bind B, B, bind A, A. Commands that carry their own callback pass through
      // unchanged.
      for (int n = 0; n < data->CmdListsCount; ++n) {
        ImDrawList* list = data->CmdLists[n];
        ImVector<ImDrawCmd> patched;
        ImTextureID bound = nullptr;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
          if (cmd.UserCallback == nullptr && cmd.TextureId != bound && cmd.TextureId != nullptr &&
              textures_.contains(reinterpret_cast<std::uintptr_t>(cmd.TextureId))) {
            ImDrawCmd bind = cmd;
            bind.UserCallback = bind_texture;
            bind.UserCallbackData = cmd.TextureId;
            bind.ElemCount = 0;
            patched.push_back(bind);
            bound = cmd.TextureId;
          }
          // A texture that no longer exists is not drawn rather than drawn with another.
          if (cmd.UserCallback == nullptr && cmd.TextureId != bound) continue;
          patched.push_back(cmd);
        }
        // The original buffer goes into saved and the patched one takes its place; the swap moves
        // storage, so no commands are copied.
        saved[std::size_t(n)].swap(list->CmdBuffer);
        list->CmdBuffer.swap(patched);
      }
      // The backend draws with this file's pipeline. readback_pass_ uses the same format and
      // sample count as the window's pass, which lets this pipeline serve both passes.
      ImGui_ImplVulkan_RenderDrawData(data, cb, pipeline_);
      // Each list gets its own commands back, so ImGui never sees the inserted binding commands.
      for (int n = 0; n < data->CmdListsCount; ++n) data->CmdLists[n]->CmdBuffer.swap(saved[std::size_t(n)]);
    }
    vkCmdEndRenderPass(cb);
  }

  GLFWwindow* window_;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkPhysicalDeviceLimits limits_{};
  VkPhysicalDeviceMemoryProperties memory_{};
  VkDevice device_ = VK_NULL_HANDLE;
  // One family does both graphics and present, so images never change queue ownership.
  std::uint32_t queue_family_ = 0;
  VkQueue queue_ = VK_NULL_HANDLE;
  // Shared: the backend allocates its own set from it at init, besides one set per texture.
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  VkSampler linear_ = VK_NULL_HANDLE;
  VkSampler nearest_ = VK_NULL_HANDLE;
  // Only for one_time's uploads and read-backs; per-frame command pools belong to wd_.
  VkCommandPool upload_pool_ = VK_NULL_HANDLE;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  // The backend helper's window state: swapchain, render pass, framebuffers, per-image frame data
  // and semaphore slots.
  ImGui_ImplVulkanH_Window wd_;
  bool backend_started_ = false;
  // Stays 2 until start_device sets it from the chosen present mode.
  std::uint32_t min_image_count_ = 2;
  // Set when acquire or present reports out of date or suboptimal; cleared by resize.
  bool rebuild_swapchain_ = false;
  // The link from render to present: true only between a successful submit and the present that
  // uses it.
  bool frame_ready_ = false;
  float clear_[4] = {0, 0, 0, 1};
  // Keyed by descriptor set handle value; it also holds the font atlas's entry.
  std::map<std::uintptr_t, DeviceTexture> textures_;
  Texture font_;
  // For read_frame: a render pass like the window's that ends ready to be copied.
  VkRenderPass readback_pass_ = VK_NULL_HANDLE;
};

std::expected<void, std::string> VulkanRenderer::make_instance() {
  std::uint32_t count = 0;
  // GLFW lists the surface extensions this platform needs; null means it cannot make Vulkan window
  // surfaces at all.
  const char** needed = glfwGetRequiredInstanceExtensions(&count);
  if (needed == nullptr)
    return std::unexpected(std::string("Vulkan cannot draw into windows on this system"));
  auto app = vk_struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "revovavoviv-loader";
  // Only Vulkan 1.0 is requested, and no layers are enabled.
  app.apiVersion = VK_API_VERSION_1_0;
  auto info = vk_struct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = count;
  info.ppEnabledExtensionNames = needed;
  if (VkResult r = vkCreateInstance(&info, nullptr, &instance_); r != VK_SUCCESS)
    return std::unexpected(fmt::format("Vulkan could not start ({})", vk_text(r)));
  return {};
}

// Takes the first device, and the first queue family on it, that does both graphics and
// presentation to surface_, in the order Vulkan lists them; devices are not ranked. It needs
// surface_, which is why start_device makes the surface first. With no devices, the loop never
// runs and the error is returned.
std::expected<void, std::string> VulkanRenderer::pick_device() {
  std::uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance_, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(instance_, &count, devices.data());
  for (VkPhysicalDevice d : devices) {
    std::uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(d, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    vkGetPhysicalDeviceQueueFamilyProperties(d, &families, props.data());
    for (std::uint32_t i = 0; i < families; ++i) {
      VkBool32 present = VK_FALSE;
      vkGetPhysicalDeviceSurfaceSupportKHR(d, i, surface_, &present);
      if ((props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0 && present == VK_TRUE) {
        physical_ = d;
        queue_family_ = i;
        VkPhysicalDeviceProperties p;
        vkGetPhysicalDeviceProperties(d, &p);
        // The limits and memory properties are kept for max_texture_side and memory_type.
        limits_ = p.limits;
        vkGetPhysicalDeviceMemoryProperties(d, &memory_);
        return {};
      }
    }
  }
  return std::unexpected(std::string("no Vulkan device can draw into the window"));
}

std::expected<void, std::string> VulkanRenderer::make_pipeline() {
  // One combined image sampler at binding 0 for the fragment stage: the set that write_set fills
  // and bind_texture binds.
  VkDescriptorSetLayoutBinding binding{};
  binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  auto set_info =
      vk_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  set_info.bindingCount = 1;
  set_info.pBindings = &binding;
  if (vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &set_layout_) != VK_SUCCESS)
    return std::unexpected(std::string("the Vulkan drawing could not start"));
  // The backend pushes scale and translation (four floats) for the vertex shader.
  VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(float) * 4};
  // This layout is also what bind_texture binds against, through bind_target, so the two must
  // match.
  auto layout_info = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &set_layout_;
  layout_info.pushConstantRangeCount = 1;
  layout_info.pPushConstantRanges = &push;
  if (vkCreatePipelineLayout(device_, &layout_info, nullptr, &pipeline_layout_) != VK_SUCCESS)
    return std::unexpected(std::string("the Vulkan drawing could not start"));

  VkShaderModule vert = VK_NULL_HANDLE, frag = VK_NULL_HANDLE;
  auto module = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  module.codeSize = sizeof(IMGUI_VERT_SPV);
  module.pCode = IMGUI_VERT_SPV;
  vkCreateShaderModule(device_, &module, nullptr, &vert);
  module.codeSize = sizeof(IMGUI_FRAG_SPV);
  module.pCode = IMGUI_FRAG_SPV;
  vkCreateShaderModule(device_, &module, nullptr, &frag);
  VkPipelineShaderStageCreateInfo stages[2] = {
      vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
      vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vert;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = frag;
  stages[1].pName = "main";
  // Mirrors ImDrawVert: position and UV as two floats each, and colour as four normalised bytes,
  // at locations 0, 1 and 2.
  VkVertexInputBindingDescription vbind{0, sizeof(ImDrawVert), VK_VERTEX_INPUT_RATE_VERTEX};
  VkVertexInputAttributeDescription attrs[3] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, IM_OFFSETOF(ImDrawVert, pos)},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, IM_OFFSETOF(ImDrawVert, uv)},
      {2, 0, VK_FORMAT_R8G8B8A8_UNORM, IM_OFFSETOF(ImDrawVert, col)},
  };
  auto vertex = vk_struct<VkPipelineVertexInputStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vertex.vertexBindingDescriptionCount = 1;
  vertex.pVertexBindingDescriptions = &vbind;
  vertex.vertexAttributeDescriptionCount = 3;
  vertex.pVertexAttributeDescriptions = attrs;
  auto assembly = vk_struct<VkPipelineInputAssemblyStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  auto viewport =
      vk_struct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  auto raster = vk_struct<VkPipelineRasterizationStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Culling is off, so triangles draw whichever way they wind.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  auto multisample = vk_struct<VkPipelineMultisampleStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = VK_TRUE;
  // Straight alpha over for colour. Alpha adds the source to the rest of the destination, so a
  // source alpha of 0.5 over a destination alpha of 1 gives 0.5 + 0.5 = 1.
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                         VK_COLOR_COMPONENT_A_BIT;
  // Zeroed, so depth testing and writing stay off.
  auto depth = vk_struct<VkPipelineDepthStencilStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  auto blend_state = vk_struct<VkPipelineColorBlendStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  blend_state.attachmentCount = 1;
  blend_state.pAttachments = &blend;
  // The viewport and scissor are set while drawing, so the pipeline does not depend on the window
  // size and survives swapchain rebuilds.
  VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  auto dynamic =
      vk_struct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  auto info = vk_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend_state;
  info.pDynamicState = &dynamic;
  info.layout = pipeline_layout_;
  // Needs the swapchain's render pass, which is why start_drawing calls this only after the window
  // helper has made it.
  info.renderPass = wd_.RenderPass;
  VkResult r = vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline_);
  // The modules are only needed while the pipeline is created, so they go on success and on
  // failure alike.
  vkDestroyShaderModule(device_, vert, nullptr);
  vkDestroyShaderModule(device_, frag, nullptr);
  if (r != VK_SUCCESS)
    return std::unexpected(fmt::format("the Vulkan drawing could not start ({})", vk_text(r)));

  // Both samplers clamp to the edge; the mipmap mode does not matter, because each image has one
  // level. If the second sampler fails, shut_down still frees the first.
  for (auto [sampler, filter] :
       {std::pair{&linear_, VK_FILTER_LINEAR}, std::pair{&nearest_, VK_FILTER_NEAREST}}) {
    auto s = vk_struct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    s.magFilter = filter;
    s.minFilter = filter;
    s.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    s.addressModeU = s.addressModeV = s.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    s.maxAnisotropy = 1.0f;
    if (vkCreateSampler(device_, &s, nullptr, sampler) != VK_SUCCESS)
      return std::unexpected(std::string("the Vulkan drawing could not start"));
  }
  return {};
}

// The order matters: the instance comes before the surface, and the surface before pick_device,
// which asks about presenting to it.
std::expected<void, std::string> VulkanRenderer::start_device() {
  if (glfwVulkanSupported() != GLFW_TRUE) return std::unexpected(std::string("Vulkan is not available"));
  if (auto ok = make_instance(); !ok) return ok;
  if (VkResult r = glfwCreateWindowSurface(instance_, window_, nullptr, &surface_); r != VK_SUCCESS)
    return std::unexpected(fmt::format("Vulkan cannot draw into the window ({})", vk_text(r)));
  if (auto ok = pick_device(); !ok) return ok;

  const float priority = 1.0f;
  auto queue = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue.queueFamilyIndex = queue_family_;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  // Only the swapchain extension is enabled.
  const char* extensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  auto device = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  device.queueCreateInfoCount = 1;
  device.pQueueCreateInfos = &queue;
  device.enabledExtensionCount = 1;
  device.ppEnabledExtensionNames = extensions;
  if (VkResult r = vkCreateDevice(physical_, &device, nullptr, &device_); r != VK_SUCCESS)
    return std::unexpected(fmt::format("the Vulkan device could not start ({})", vk_text(r)));
  vkGetDeviceQueue(device_, queue_family_, 0, &queue_);

  // One set per texture, plus the backend's own (which it allocates and never uses here).
  VkDescriptorPoolSize sizes{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4096};
  auto pool = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  // This bit is what lets destroy_texture return single sets to the pool.
  pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  pool.maxSets = 4096;
  pool.poolSizeCount = 1;
  pool.pPoolSizes = &sizes;
  if (vkCreateDescriptorPool(device_, &pool, nullptr, &pool_) != VK_SUCCESS)
    return std::unexpected(std::string("the Vulkan drawing could not start"));
  auto cmd_pool = vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // The bit allows buffers from this pool to be reset one by one; one_time frees each buffer right
  // after use.
  cmd_pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  cmd_pool.queueFamilyIndex = queue_family_;
  if (vkCreateCommandPool(device_, &cmd_pool, nullptr, &upload_pool_) != VK_SUCCESS)
    return std::unexpected(std::string("the Vulkan drawing could not start"));

  // UNORM formats in the sRGB nonlinear colour space, in order of preference, for the helper to
  // pick from among what the surface supports.
  const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8_UNORM,
                              VK_FORMAT_R8G8B8_UNORM};
  wd_.Surface = surface_;
  wd_.SurfaceFormat = ImGui_ImplVulkanH_SelectSurfaceFormat(physical_, surface_, formats, 4,
                                                            VK_COLORSPACE_SRGB_NONLINEAR_KHR);
  // FIFO is the only mode asked for, and every Vulkan surface supports it; the minimum image count
  // is taken from the chosen mode.
  const VkPresentModeKHR modes[] = {VK_PRESENT_MODE_FIFO_KHR};
  wd_.PresentMode = ImGui_ImplVulkanH_SelectPresentMode(physical_, surface_, modes, 1);
  min_image_count_ = std::uint32_t(ImGui_ImplVulkanH_GetMinImageCountFromPresentMode(wd_.PresentMode));
  return {};
}

std::expected<void, std::string> VulkanRenderer::start_drawing() {
  int w = 0, h = 0;
  // Sizes are clamped to at least 1, so a minimised 0×0 window still gets a 1×1 swapchain; the
  // first render at a real size then rebuilds it.
  glfwGetFramebufferSize(window_, &w, &h);
  ImGui_ImplVulkanH_CreateOrResizeWindow(instance_, physical_, device_, &wd_, queue_family_, nullptr,
                                         std::max(w, 1), std::max(h, 1), min_image_count_);
  // The helper reports nothing itself, so missing handles are the only sign that it failed.
  if (wd_.RenderPass == VK_NULL_HANDLE || wd_.Swapchain == VK_NULL_HANDLE)
    return std::unexpected(std::string("Vulkan could not make the window's images"));
  if (auto ok = make_pipeline(); !ok) return ok;

  ImGui_ImplVulkan_InitInfo init{};
  init.Instance = instance_;
  init.PhysicalDevice = physical_;
  init.Device = device_;
  init.QueueFamily = queue_family_;
  init.Queue = queue_;
  init.DescriptorPool = pool_;
  init.MinImageCount = min_image_count_;
  init.ImageCount = wd_.ImageCount;
  init.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
  // Backend failures are routed to note_backend_result; backend_error is reset so that only
  // failures during this init count.
  init.CheckVkResultFn = note_backend_result;
  backend_error = VK_SUCCESS;
  if (!ImGui_ImplVulkan_Init(&init, wd_.RenderPass) || backend_error != VK_SUCCESS)
    return std::unexpected(std::string("the Vulkan drawing could not start"));
  // shut_down calls the backend's shutdown only when this is set.
  backend_started_ = true;
  return {};
}

bool VulkanRenderer::resize(int w, int h) {
  // The swapchain images and framebuffers being replaced may still be used by frames in flight.
  vkDeviceWaitIdle(device_);
  ImGui_ImplVulkan_SetMinImageCount(min_image_count_);
  ImGui_ImplVulkanH_CreateOrResizeWindow(instance_, physical_, device_, &wd_, queue_family_, nullptr, w, h,
                                         min_image_count_);
  // The helper rebuilds the per-image frame data, so the old index no longer applies.
  wd_.FrameIndex = 0;
  // Cleared even when the rebuild fails; the return value tells render to skip the frame.
  rebuild_swapchain_ = false;
  return wd_.Swapchain != VK_NULL_HANDLE;
}

std::optional<RgbaImage> VulkanRenderer::read_frame(int fb_w, int fb_h) {
  if (fb_w <= 0 || fb_h <= 0 || device_ == VK_NULL_HANDLE) return std::nullopt;
  // No frame may be in flight while the draw data is recorded again into another pass.
  vkDeviceWaitIdle(device_);
  const VkFormat format = wd_.SurfaceFormat.format;
  // Made once, on the first call, and kept until shut_down. It has the swapchain's format and
  // clears on load. Its final layout, TRANSFER_SRC_OPTIMAL, lets the copy follow inside the same
  // command buffer with no extra barrier.
  if (readback_pass_ == VK_NULL_HANDLE) {
    VkAttachmentDescription colour{};
    colour.format = format;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    colour.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &ref;
    auto info = vk_struct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    info.attachmentCount = 1;
    info.pAttachments = &colour;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    if (vkCreateRenderPass(device_, &info, nullptr, &readback_pass_) != VK_SUCCESS) return std::nullopt;
  }
  // The frame is drawn again into an image of its own, from the same draw data.
  Image target;
  // Uses the swapchain's format, so the pass's format and the bytes read back match the window's.
  if (!make_image_object(fb_w, fb_h, format,
                         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, target))
    return std::nullopt;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  auto fb = vk_struct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
  fb.renderPass = readback_pass_;
  fb.attachmentCount = 1;
  fb.pAttachments = &target.view;
  fb.width = std::uint32_t(fb_w);
  fb.height = std::uint32_t(fb_h);
  fb.layers = 1;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // Four bytes a pixel, counted in 64 bits, so an 800×600 frame reads 1,920,000 bytes.
  VkDeviceSize size = VkDeviceSize(fb_w) * VkDeviceSize(fb_h) * 4;
  std::optional<RgbaImage> out;
  if (vkCreateFramebuffer(device_, &fb, nullptr, &framebuffer) == VK_SUCCESS &&
      make_buffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, buffer, memory)) {
    auto done = one_time([&](VkCommandBuffer cb) {
      // ImGui's last draw data, drawn with the clear colour from the last render.
      record(ImGui::GetDrawData(), cb, readback_pass_, framebuffer, fb_w, fb_h);
      VkBufferImageCopy region{};
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.imageExtent = {std::uint32_t(fb_w), std::uint32_t(fb_h), 1};
      vkCmdCopyImageToBuffer(cb, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    });
    if (done) {
      RgbaImage img{fb_w, fb_h, std::vector<std::uint8_t>(size)};
      void* mapped = nullptr;
      vkMapMemory(device_, memory, 0, size, 0, &mapped);
      std::memcpy(img.pixels.data(), mapped, size);
      vkUnmapMemory(device_, memory);
      // Swaps blue and red for BGRA formats. Alpha is set to 255 so the image is opaque whatever
      // blending left in the target's alpha.
      bool bgr = format == VK_FORMAT_B8G8R8A8_UNORM || format == VK_FORMAT_B8G8R8A8_SRGB;
      for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        if (bgr) std::swap(img.pixels[i], img.pixels[i + 2]);
        img.pixels[i + 3] = 255;
      }
      out = std::move(img);
    }
  }
  // Runs on every path; each handle is checked because any step above may have failed, and
  // destroy_image copes with an empty target.
  if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(device_, buffer, nullptr);
  if (memory != VK_NULL_HANDLE) vkFreeMemory(device_, memory, nullptr);
  if (framebuffer != VK_NULL_HANDLE) vkDestroyFramebuffer(device_, framebuffer, nullptr);
  destroy_image(target);
  return out;
}

void VulkanRenderer::shut_down() {
  // Everything below may still be in use by the GPU until the device is idle.
  if (device_ != VK_NULL_HANDLE) vkDeviceWaitIdle(device_);
  // The font's texture is let go before the backend shuts down and before the texture map is
  // emptied.
  font_.reset();
  if (backend_started_) ImGui_ImplVulkan_Shutdown();
  backend_started_ = false;
  if (device_ != VK_NULL_HANDLE) {
    // Only the images are destroyed here; their descriptor sets go when pool_ is destroyed further
    // down.
    for (auto& [handle, t] : textures_) destroy_image(t.image);
    textures_.clear();
    if (readback_pass_ != VK_NULL_HANDLE) vkDestroyRenderPass(device_, readback_pass_, nullptr);
    if (pipeline_ != VK_NULL_HANDLE) vkDestroyPipeline(device_, pipeline_, nullptr);
    if (pipeline_layout_ != VK_NULL_HANDLE) vkDestroyPipelineLayout(device_, pipeline_layout_, nullptr);
    if (set_layout_ != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device_, set_layout_, nullptr);
    if (linear_ != VK_NULL_HANDLE) vkDestroySampler(device_, linear_, nullptr);
    if (nearest_ != VK_NULL_HANDLE) vkDestroySampler(device_, nearest_, nullptr);
    if (upload_pool_ != VK_NULL_HANDLE) vkDestroyCommandPool(device_, upload_pool_, nullptr);
    // The helper destroys the swapchain, framebuffers, render pass and frame command pools, and
    // must run before the device is destroyed.
    if (wd_.Swapchain != VK_NULL_HANDLE || wd_.RenderPass != VK_NULL_HANDLE) {
      wd_.Surface = VK_NULL_HANDLE;  // destroyed below, with the instance's other objects
      ImGui_ImplVulkanH_DestroyWindow(instance_, device_, &wd_, nullptr);
    }
    if (pool_ != VK_NULL_HANDLE) vkDestroyDescriptorPool(device_, pool_, nullptr);
    vkDestroyDevice(device_, nullptr);
    // With device_ and instance_ null, a second call finds nothing more to destroy.
    device_ = VK_NULL_HANDLE;
  }
  if (instance_ != VK_NULL_HANDLE) {
    // The surface belongs to the instance, so it must go before the instance does.
    if (surface_ != VK_NULL_HANDLE) vkDestroySurfaceKHR(instance_, surface_, nullptr);
    vkDestroyInstance(instance_, nullptr);
    instance_ = VK_NULL_HANDLE;
  }
}

}  // namespace

// The first half of the start, which can run before an ImGui context exists; the result is
// returned as the general Renderer type.
std::expected<std::unique_ptr<Renderer>, std::string> start_vulkan_device(GLFWwindow* window) {
  auto renderer = std::make_unique<VulkanRenderer>(window);
  if (auto ok = renderer->start_device(); !ok) return std::unexpected(ok.error());
  return std::unique_ptr<Renderer>(std::move(renderer));
}

// started must be the renderer that start_vulkan_device returned, because the cast is not checked.
std::expected<void, std::string> finish_vulkan_renderer(Renderer& started) {
  return static_cast<VulkanRenderer&>(started).start_drawing();
}

// Both halves in one call, for callers that already have an ImGui context; any failure comes back
// as the error text.
std::expected<std::unique_ptr<Renderer>, std::string> make_vulkan_renderer(GLFWwindow* window) {
  auto renderer = start_vulkan_device(window);
  if (!renderer) return renderer;
  if (auto ok = finish_vulkan_renderer(**renderer); !ok) return std::unexpected(ok.error());
  return renderer;
}

}  // namespace loader::app::host
