/*
 * Finds the player's home and data folders and the running program's path: the environment is read
 * first, the password database after, and /proc/self/exe names the program.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace loader::platform {

std::optional<PasswordEntry> password_entry(uid_t uid) {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it sets no size, so the buffer then starts at 4096 bytes.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE doubles the buffer, 4096, 8192 and so on, while it is under 1 MiB; an ERANGE at that
    // size falls through and yields none.
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err == EINTR) continue;
    if (err != 0 || found == nullptr) return std::nullopt;
    PasswordEntry out{found->pw_name ? found->pw_name : "", {}, found->pw_gid};
    // A relative or missing home stays empty, so home_folder gives none rather than a relative
    // folder.
    if (found->pw_dir != nullptr && found->pw_dir[0] == '/') out.home = found->pw_dir;
    return out;
  }
}

std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    return std::filesystem::path(home);
  if (auto entry = password_entry(::getuid()); entry && !entry->home.empty()) return entry->home;
  return std::nullopt;
}

std::optional<std::filesystem::path> user_data_folder() {
  // The XDG base-directory rules ignore a relative XDG_DATA_HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::filesystem::path(xdg);
  if (auto home = home_folder()) return *home / ".local" / "share";
  return std::nullopt;
}

std::expected<std::filesystem::path, std::error_code> own_program_path() {
  std::error_code ec;
  // Fails with the error code, not an exception, when /proc is not mounted.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec);
  return p;
}

}  // namespace loader::platform
