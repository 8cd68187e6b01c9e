#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace loader::cli {

// The name the program is installed under: the texts that tell the player what to type use it.
inline constexpr std::string_view PROGRAM_NAME = "revovavoviv-loader";

// The usage text, without a final line feed.
extern const std::string USAGE_TEXT;

// Runs the command named by args[0]. No result for an empty list (the window opens);
// otherwise the exit code: 0 on success, 1 on failure (the failure text and a line feed
// having been printed on standard error).
std::optional<int> run_command(std::span<const std::string> args);

}  // namespace loader::cli
