// The player's 8 x 8 face, cut from a skin with the hat layer laid over it, and the small
// cache that keeps faces of downloaded skins between runs.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http.hpp"

namespace loader::wardrobe {

// 8 rows of 8 RGBA pixels from the top-left; alpha is always 255.
using AvatarFace = std::array<std::uint8_t, 256>;

std::expected<AvatarFace, std::string> render_face(std::string_view skin_png);
// <data>/cache/face-<up to 32 hex digits of the player id>-<sha256 of the skin address>.rgba
std::filesystem::path face_cache_path(const std::filesystem::path& data, std::string_view player_id,
                                      std::string_view skin_address);
// The cached face, or none for a missing, unreadable or wrongly sized file.
std::optional<AvatarFace> load_cached_face(const std::filesystem::path& data, std::string_view player_id,
                                           std::string_view skin_address);

// The texture id of a skin address on the texture host ("http(s)://host/texture/<hex>"), or
// none for any other address.
std::optional<std::string> texture_id_of(std::string_view address, std::string_view texture_host);

// The face of a player's skin: the cached one, or the skin downloaded from the texture host
// `texture_host` (its name, no scheme; always over https, at most 256 KiB) and cut, after
// which the cache keeps this face only. A failure is a sentence.
std::expected<AvatarFace, std::string> fetch_face(const std::filesystem::path& data,
                                                  std::string_view player_id, std::string_view skin_address,
                                                  std::string_view texture_host,
                                                  const net::TrustAnchors& trust, std::stop_token stop);

}  // namespace loader::wardrobe
