#include "wardrobe/face.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/digest.hpp"
#include "platform/remove_tree.hpp"
#include "wardrobe/files.hpp"
#include "wardrobe/png.hpp"

namespace loader::wardrobe {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t SKIN_DOWNLOAD_LIMIT = 262'144;

bool is_hex(std::string_view text) {
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The cache keeps only this face; failures to keep it cost a download next time.
void keep_only_face(const fs::path& path, const AvatarFace& face) {
  (void)platform::make_folders(path.parent_path());
  std::error_code ec;
  std::vector<fs::path> old_faces;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (name.starts_with("face-") && name.ends_with(".rgba")) old_faces.push_back(it->path());
  }
  for (const auto& old : old_faces) fs::remove(old, ec);
  (void)core::write_file_atomic(path,
                                std::string_view(reinterpret_cast<const char*>(face.data()), face.size()));
}

}  // namespace

std::expected<AvatarFace, std::string> render_face(std::string_view skin_png) {
  // The size is judged from the header first, so a huge picture is never decoded.
  auto size = read_png_size(skin_png);
  if (!size) return std::unexpected(std::string("The skin picture could not be read."));
  if (size->width != 64 || (size->height != 64 && size->height != 32))
    return std::unexpected(std::string("The skin picture is not a Minecraft skin."));
  auto picture = decode_png_rgba(skin_png);
  if (!picture) return std::unexpected(std::string("The skin picture could not be read."));
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    return &picture->pixels[(y * picture->width + x) * 4];
  };
  AvatarFace face{};
  std::size_t o = 0;
  for (std::uint32_t j = 0; j < 8; ++j) {
    for (std::uint32_t i = 0; i < 8; ++i) {
      const std::uint8_t* f = pixel(8 + i, 8 + j);
      const std::uint8_t* h = pixel(40 + i, 8 + j);
      unsigned a = h[3];
      for (int c = 0; c < 3; ++c) face[o++] = static_cast<std::uint8_t>((h[c] * a + f[c] * (255 - a)) / 255);
      face[o++] = 255;
    }
  }
  return face;
}

fs::path face_cache_path(const fs::path& data, std::string_view player_id, std::string_view skin_address) {
  std::string hex;
  for (char c : player_id) {
    if (hex.size() == 32) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) hex.push_back(c);
  }
  return data / "cache" / fmt::format("face-{}-{}.rgba", hex, core::sha256_hex(skin_address));
}

std::optional<AvatarFace> load_cached_face(const fs::path& data, std::string_view player_id,
                                           std::string_view skin_address) {
  auto bytes = read_regular_file(face_cache_path(data, player_id, skin_address), 256);
  if (!bytes || bytes->size() != 256) return std::nullopt;
  AvatarFace face{};
  std::copy(bytes->begin(), bytes->end(), face.begin());
  return face;
}

std::optional<std::string> texture_id_of(std::string_view address, std::string_view texture_host) {
  std::string_view rest;
  if (address.starts_with("https://"))
    rest = address.substr(8);
  else if (address.starts_with("http://"))
    rest = address.substr(7);
  else
    return std::nullopt;
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || texture_host.empty() || rest.substr(0, slash) != texture_host)
    return std::nullopt;
  rest.remove_prefix(slash + 1);
  if (!rest.starts_with("texture/")) return std::nullopt;
  rest.remove_prefix(8);
  if (rest.empty() || rest.size() > 128 || !is_hex(rest)) return std::nullopt;
  return std::string(rest);
}

std::expected<AvatarFace, std::string> fetch_face(const fs::path& data, std::string_view player_id,
                                                  std::string_view skin_address,
                                                  std::string_view texture_host,
                                                  const net::TrustAnchors& trust, std::stop_token stop) {
  if (auto cached = load_cached_face(data, player_id, skin_address)) return *cached;
  auto id = texture_id_of(skin_address, texture_host);
  if (!id) return std::unexpected("The skin is not on Mojang's texture host.");
  net::HttpAgentConfig config;
  config.max_redirects = 10;
  config.https_only = true;
  config.overall_limit = std::chrono::seconds(20);
  config.trust = trust;
  auto agent = net::build_http_agent(config);
  // An http address is fetched over https all the same.
  auto reply = net::send_request(agent, {.url = fmt::format("https://{}/texture/{}", texture_host, *id),
                                         .max_body_bytes = SKIN_DOWNLOAD_LIMIT,
                                         .stop = stop});
  if (!reply) {
    if (reply.error().kind == net::HttpFailure::BodyTooLarge)
      return std::unexpected("The skin picture is too large.");
    return std::unexpected("The skin could not be downloaded.");
  }
  if (reply->status != 200) return std::unexpected("The skin could not be downloaded.");
  auto rendered = render_face(reply->body);
  if (rendered) keep_only_face(face_cache_path(data, player_id, skin_address), *rendered);
  return rendered;
}

}  // namespace loader::wardrobe
