// The icon glyphs the window draws, as code points of the pinned icon font (0.460.0: the
// code points move between versions). Only these enter the glyph atlas.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace loader::app::host {

struct IconGlyph {
  std::string_view name;  // the icon's name in the font's own list
  char32_t code;
};

namespace icon {
inline constexpr char32_t HOUSE = 0xE0F8;
inline constexpr char32_t USERS = 0xE1A4;
inline constexpr char32_t SHIRT = 0xE1CA;
inline constexpr char32_t SETTINGS = 0xE158;
inline constexpr char32_t INFO = 0xE0FE;
inline constexpr char32_t PLAY = 0xE140;
inline constexpr char32_t MINUS = 0xE120;
inline constexpr char32_t SQUARE = 0xE16B;
inline constexpr char32_t COPY = 0xE0A2;
inline constexpr char32_t X = 0xE1B2;
inline constexpr char32_t CHECK = 0xE070;
inline constexpr char32_t CIRCLE_CHECK = 0xE226;
inline constexpr char32_t CIRCLE_ALERT = 0xE07B;
inline constexpr char32_t TRIANGLE_ALERT = 0xE193;
inline constexpr char32_t CIRCLE_X = 0xE088;
inline constexpr char32_t FOLDER_OPEN = 0xE247;
inline constexpr char32_t REFRESH_CW = 0xE149;
inline constexpr char32_t DOWNLOAD = 0xE0B6;
inline constexpr char32_t EXTERNAL_LINK = 0xE0BD;
inline constexpr char32_t LOG_IN = 0xE111;
inline constexpr char32_t LOG_OUT = 0xE112;
inline constexpr char32_t USER = 0xE19F;
inline constexpr char32_t CHEVRON_LEFT = 0xE072;
inline constexpr char32_t CHEVRON_RIGHT = 0xE073;
inline constexpr char32_t CHEVRON_DOWN = 0xE071;
inline constexpr char32_t CHEVRON_UP = 0xE074;
inline constexpr char32_t MAXIMIZE_2 = 0xE117;
inline constexpr char32_t MINIMIZE_2 = 0xE11F;
inline constexpr char32_t SWORDS = 0xE2B4;
inline constexpr char32_t SPARKLES = 0xE417;
inline constexpr char32_t TRASH_2 = 0xE18E;
inline constexpr char32_t PLUS = 0xE141;
inline constexpr char32_t SEARCH = 0xE155;
inline constexpr char32_t UPLOAD = 0xE19E;
inline constexpr char32_t ROTATE_CCW = 0xE14C;
inline constexpr char32_t HARD_DRIVE = 0xE0F0;
inline constexpr char32_t LOADER_CIRCLE = 0xE10E;
inline constexpr char32_t EYE = 0xE0BE;
inline constexpr char32_t SHIELD = 0xE15C;
inline constexpr char32_t WIFI = 0xE1AE;
inline constexpr char32_t WIFI_OFF = 0xE1AF;
inline constexpr char32_t GLOBE = 0xE0EB;
inline constexpr char32_t FILE_TEXT = 0xE0D0;
inline constexpr char32_t CLOCK = 0xE08B;
inline constexpr char32_t KEY_ROUND = 0xE4A8;
inline constexpr char32_t PENCIL = 0xE1F9;
inline constexpr char32_t ARROW_RIGHT = 0xE04D;
inline constexpr char32_t PACKAGE = 0xE12D;
inline constexpr char32_t SHIELD_CHECK = 0xE1FF;
}  // namespace icon

inline constexpr std::array<IconGlyph, 49> ICON_GLYPHS = {{
    {"house", icon::HOUSE},
    {"users", icon::USERS},
    {"shirt", icon::SHIRT},
    {"settings", icon::SETTINGS},
    {"info", icon::INFO},
    {"play", icon::PLAY},
    {"minus", icon::MINUS},
    {"square", icon::SQUARE},
    {"copy", icon::COPY},
    {"x", icon::X},
    {"check", icon::CHECK},
    {"circle-check", icon::CIRCLE_CHECK},
    {"circle-alert", icon::CIRCLE_ALERT},
    {"triangle-alert", icon::TRIANGLE_ALERT},
    {"circle-x", icon::CIRCLE_X},
    {"folder-open", icon::FOLDER_OPEN},
    {"refresh-cw", icon::REFRESH_CW},
    {"download", icon::DOWNLOAD},
    {"external-link", icon::EXTERNAL_LINK},
    {"log-in", icon::LOG_IN},
    {"log-out", icon::LOG_OUT},
    {"user", icon::USER},
    {"chevron-left", icon::CHEVRON_LEFT},
    {"chevron-right", icon::CHEVRON_RIGHT},
    {"chevron-down", icon::CHEVRON_DOWN},
    {"chevron-up", icon::CHEVRON_UP},
    {"maximize-2", icon::MAXIMIZE_2},
    {"minimize-2", icon::MINIMIZE_2},
    {"swords", icon::SWORDS},
    {"sparkles", icon::SPARKLES},
    {"trash-2", icon::TRASH_2},
    {"plus", icon::PLUS},
    {"search", icon::SEARCH},
    {"upload", icon::UPLOAD},
    {"rotate-ccw", icon::ROTATE_CCW},
    {"hard-drive", icon::HARD_DRIVE},
    {"loader-circle", icon::LOADER_CIRCLE},
    {"eye", icon::EYE},
    {"shield", icon::SHIELD},
    {"wifi", icon::WIFI},
    {"wifi-off", icon::WIFI_OFF},
    {"globe", icon::GLOBE},
    {"file-text", icon::FILE_TEXT},
    {"clock", icon::CLOCK},
    {"key-round", icon::KEY_ROUND},
    {"pencil", icon::PENCIL},
    {"arrow-right", icon::ARROW_RIGHT},
    {"package", icon::PACKAGE},
    {"shield-check", icon::SHIELD_CHECK},
}};

// The glyph as UTF-8 text, for ImGui's text calls.
inline std::string icon_text(char32_t code) {
  std::string s;
  if (code < 0x80) return std::string(1, char(code));
  if (code < 0x800) {
    s += char(0xC0 | (code >> 6));
  } else {
    s += char(0xE0 | (code >> 12));
    s += char(0x80 | ((code >> 6) & 0x3F));
  }
  s += char(0x80 | (code & 0x3F));
  return s;
}

}  // namespace loader::app::host
