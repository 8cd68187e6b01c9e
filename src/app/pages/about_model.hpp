// The About page: the build's lines, the credits and the wordmark's width.
#pragma once

#include <string_view>
#include <vector>

namespace loader::app::pages {

inline constexpr std::string_view LAUNCHER_VERSION = "0.1.0";
inline constexpr std::string_view BUILD_LINE = "Developer (unsigned game files accepted)";
inline constexpr std::string_view RELEASE_BUILD_LINE = "Release (only signed game files accepted)";

struct Credit {
  std::string_view work, credit;
};
// The fonts, icons and libraries this build ships, with their licences.
extern const std::vector<Credit> CREDITS;
float wordmark_width(float column);

}  // namespace loader::app::pages
