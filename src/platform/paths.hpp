// Known folders and the program's own location on Linux.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace loader::platform {

// The folder under which the launcher keeps its data home by default:
// $XDG_DATA_HOME when set to an absolute path, else $HOME/.local/share; none without either.
std::optional<std::filesystem::path> user_data_folder();

// The running program's own file (/proc/self/exe).
std::expected<std::filesystem::path, std::error_code> own_program_path();

}  // namespace loader::platform
