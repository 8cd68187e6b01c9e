// Known folders and the program's own location on Linux.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace loader::platform {

// The player's home folder: $HOME when set and not empty, else the one the password database
// gives this process's user; none without either.
std::optional<std::filesystem::path> home_folder();

// A user's entry in the password database; none when it has none.
struct PasswordEntry {
  std::string name;
  std::filesystem::path home;  // empty when it names no absolute folder
  gid_t group = 0;             // the user's primary group
};
std::optional<PasswordEntry> password_entry(uid_t uid);

// The folder under which the launcher keeps its data home by default:
// $XDG_DATA_HOME when set to an absolute path, else .local/share in the home folder
// (home_folder); none without either.
std::optional<std::filesystem::path> user_data_folder();

// The running program's own file (/proc/self/exe).
std::expected<std::filesystem::path, std::error_code> own_program_path();

}  // namespace loader::platform
