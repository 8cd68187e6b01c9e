// Names of the programs the launcher ships, starts or swaps, for the Linux build.
#pragma once

#include <string_view>

namespace loader::platform {

// The launcher program inside a launcher archive; the texts that name the program use it too.
inline constexpr std::string_view LAUNCHER_PROGRAM = "Revovavoviv";

}  // namespace loader::platform
