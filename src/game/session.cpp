/*
 * Writes the session file for an online start. It makes the sessions folder under home, opens it
 * without following a link, restricts it to the owner and deletes the files left in it. It then
 * writes the JSON record under a fresh 16-hex-digit name, created exclusively with mode 0600.
 * After the open, every step works through the folder's descriptor rather than its path. Each
 * failure returns a sentence from failure() naming the step, the path and the system's message.
 */
#include "game/session.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/hex.hpp"
#include "platform/fd.hpp"
#include "platform/random.hpp"
#include "platform/remove_tree.hpp"

namespace loader::game {

namespace {

// Deletes the files of the folder; folders and whatever cannot be deleted stay. A folder
// that cannot be listed is an error: an old session file might be left in it.
std::expected<void, std::error_code> remove_old_sessions(int folder) {
  // The listing works on a duplicate because closedir closes the descriptor fdopendir takes, and
  // the caller keeps using its own. rewinddir starts from the first entry whatever the shared
  // offset is.
  int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return std::unexpected(platform::last_errno());
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    auto ec = platform::last_errno();
    ::close(listing);
    return std::unexpected(ec);
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  for (;;) {
    // errno is cleared before each readdir because a null result means either the end or an error.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int listed = errno;
  ::closedir(dir);
  if (listed != 0) return std::unexpected(std::error_code(listed, std::generic_category()));
  // Names are deleted only after the listing is closed. unlinkat with flag 0 fails on subfolders,
  // so they stay; any other failure is ignored.
  for (const auto& name : names) (void)::unlinkat(folder, name.c_str(), 0);
  return {};
}

// "Could not list the session folder /home/p/.local/share/x/sessions (Input/output error)."
std::string failure(std::string_view what, const std::filesystem::path& path, const std::error_code& ec) {
  return fmt::format("Could not {} {} ({}).", what, path.string(), ec.message());
}

}  // namespace

std::filesystem::path sessions_dir(const std::filesystem::path& home) {
  return home / "sessions";
}

GameSession game_session_of(const auth::MinecraftLogin& login) {
  return {.access_token = login.access_token, .name = login.name, .uuid = login.id, .xuid = login.xuid};
}

std::string game_session_json(const GameSession& session) {
  nlohmann::json record = {
      {"access_token", session.access_token},
      {"name", session.name},
      {"user_type", session.user_type},
      {"uuid", session.uuid},
  };
  if (session.xuid) record["xuid"] = *session.xuid;
  // Compact output; the replace handler writes invalid UTF-8 in a string as U+FFFD instead of
  // throwing.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<std::filesystem::path, std::string> write_game_session(const std::filesystem::path& home,
                                                                     const auth::MinecraftLogin& login) {
  const auto folder_path = sessions_dir(home);
  if (auto made = platform::make_folders(folder_path); !made)
    return std::unexpected(failure("create the session folder", folder_path, made.error()));
  // The folder holds access tokens: never through a link to somewhere else, and only the
  // player may look inside.
  platform::UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0)
    return std::unexpected(failure("open the session folder", folder_path, platform::last_errno()));
  // Applied through the descriptor on every call, so a folder left earlier with wider permissions
  // is tightened too.
  if (::fchmod(folder.get(), 0700) != 0)
    return std::unexpected(
        failure("restrict access to the session folder", folder_path, platform::last_errno()));
  if (auto removed = remove_old_sessions(folder.get()); !removed)
    return std::unexpected(failure("list the session folder", folder_path, removed.error()));

  // Eight random bytes give the 16 hex digits of the name.
  std::array<std::uint8_t, 8> random{};
  if (auto drawn = platform::secure_random(random); !drawn)
    return std::unexpected(fmt::format("Could not name a new session file ({}).", drawn.error().message()));
  const std::string name =
      core::hex_encode(std::string_view(reinterpret_cast<const char*>(random.data()), random.size())) +
      ".json";
  const std::string bytes = game_session_json(login);

  // O_EXCL makes an existing entry of that name fail the write rather than be reused or
  // overwritten.
  platform::UniqueFd file(
      ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0)
    return std::unexpected(failure("write the session file", folder_path / name, platform::last_errno()));
  auto written = platform::write_all(file.get(), bytes);
  // close is checked as well, since a write error may only show there; either failure removes the
  // file.
  if (written) written = file.close();
  if (!written) {
    (void)::unlinkat(folder.get(), name.c_str(), 0);  // no half token left behind
    return std::unexpected(failure("write the session file", folder_path / name, written.error()));
  }
  return folder_path / name;
}

}  // namespace loader::game
