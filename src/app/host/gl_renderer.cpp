#include "app/host/gl_renderer.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <cstdint>
#include <cstring>

namespace loader::app::host {

namespace {

class GlRenderer final : public Renderer {
 public:
  explicit GlRenderer(GLFWwindow* window, bool swizzle) : window_(window), alpha_atlas_(swizzle) {}
  ~GlRenderer() override {
    if (font_texture_ != 0) glDeleteTextures(1, &font_texture_);
    ImGui_ImplOpenGL3_Shutdown();
  }

  RendererKind kind() const override { return RendererKind::OpenGl; }

  int max_texture_side() const override {
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return side;
  }

  std::expected<Texture, std::string> create_texture(const RgbaImage& image, TextureFilter filter) override {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
      return std::unexpected(std::string("the picture has no pixels or a wrong size"));
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) return std::unexpected(std::string("the graphics device gave no texture"));
    GLint mode = filter == TextureFilter::Linear ? GL_LINEAR : GL_NEAREST;
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    Texture t = make_texture(name, image.width, image.height, this);
    if (auto ok = upload(image); !ok) return std::unexpected(ok.error());
    return t;
  }

  std::expected<void, std::string> update_texture(Texture& texture, const RgbaImage& image) override {
    if (!texture || image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
      return std::unexpected(std::string("the picture has no pixels or a wrong size"));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture.handle()));
    if (auto ok = upload(image); !ok) return ok;
    set_size(texture, image.width, image.height);
    return {};
  }

  void new_frame() override { ImGui_ImplOpenGL3_NewFrame(); }

  void render(ImDrawData* data, const float clear[4], int fb_w, int fb_h) override {
    glViewport(0, 0, fb_w, fb_h);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(data);
  }

  void present() override { glfwSwapBuffers(window_); }

  void reload_font_atlas() override {
    content_changed();
    if (!alpha_atlas_) {
      // The first upload also makes the backend's shaders; its NewFrame would otherwise make
      // them later together with a second font texture.
      if (!device_objects_) {
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        device_objects_ = true;
        return;
      }
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
      return;
    }
    if (!device_objects_) {
      make_device_objects_without_atlas();
      device_objects_ = true;
    }
    upload_alpha_atlas();
  }

  std::optional<RgbaImage> read_frame(int fb_w, int fb_h) override {
    if (fb_w <= 0 || fb_h <= 0) return std::nullopt;
    RgbaImage img{fb_w, fb_h, std::vector<std::uint8_t>(std::size_t(fb_w) * fb_h * 4)};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, fb_w, fb_h, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels.data());
    if (glGetError() != GL_NO_ERROR) return std::nullopt;
    // OpenGL's rows start at the bottom.
    std::size_t row = std::size_t(fb_w) * 4;
    std::vector<std::uint8_t> tmp(row);
    for (int y = 0; y < fb_h / 2; ++y) {
      auto* a = img.pixels.data() + row * y;
      auto* b = img.pixels.data() + row * (fb_h - 1 - y);
      std::memcpy(tmp.data(), a, row);
      std::memcpy(a, b, row);
      std::memcpy(b, tmp.data(), row);
    }
    return img;
  }

 protected:
  void destroy_texture(std::uintptr_t handle) override {
    GLuint name = static_cast<GLuint>(handle);
    glDeleteTextures(1, &name);
    content_changed();
  }

 private:
  // The backend makes its shaders together with an RGBA copy of the atlas, four bytes a
  // texel; a software rasteriser spends longer on that upload than on the first frame's
  // text. The backend gets a one-texel picture instead, which goes again at once.
  void make_device_objects_without_atlas() {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    unsigned int white = 0xFFFFFFFFu;
    unsigned int* pixels = atlas.TexPixelsRGBA32;
    int w = atlas.TexWidth, h = atlas.TexHeight;
    atlas.TexPixelsRGBA32 = &white;
    atlas.TexWidth = atlas.TexHeight = 1;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    atlas.TexPixelsRGBA32 = pixels;
    atlas.TexWidth = w;
    atlas.TexHeight = h;
    ImGui_ImplOpenGL3_DestroyFontsTexture();
  }

  // The atlas's coverage as one byte a texel, read as white with that alpha: what the
  // backend's RGBA copy holds, sampled the same way (linear, the default wrapping).
  void upload_alpha_atlas() {
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    if (font_texture_ == 0) glGenTextures(1, &font_texture_);
    glBindTexture(GL_TEXTURE_2D, font_texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(font_texture_)));
  }

  std::expected<void, std::string> upload(const RgbaImage& image) {
    content_changed();
    while (glGetError() != GL_NO_ERROR) {
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    if (GLenum err = glGetError(); err != GL_NO_ERROR)
      return std::unexpected(
          fmt::format("the graphics device refused the texture (OpenGL error {:#x})", err));
    return {};
  }

  GLFWwindow* window_;
  bool alpha_atlas_;  // texture swizzles are there (OpenGL 3.3 or ARB_texture_swizzle)
  GLuint font_texture_ = 0;
  bool device_objects_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Renderer>, std::string> make_gl_renderer(GLFWwindow* window) {
  GLint major = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  if (major < 3) {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return std::unexpected(fmt::format("OpenGL 3.2 or newer is needed; the device offers {}",
                                       version != nullptr ? version : "no version"));
  }
  GLint minor = 0;
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  bool swizzle = major > 3 || (major == 3 && minor >= 3) || glfwExtensionSupported("GL_ARB_texture_swizzle");
  if (!ImGui_ImplOpenGL3_Init("#version 150"))
    return std::unexpected(std::string("the OpenGL 3 drawing could not start"));
  return std::unique_ptr<Renderer>(new GlRenderer(window, swizzle));
}

}  // namespace loader::app::host
