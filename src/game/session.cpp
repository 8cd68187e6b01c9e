#include "game/session.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/hex.hpp"
#include "platform/fd.hpp"
#include "platform/random.hpp"

namespace loader::game {

namespace {

// Deletes the files of the folder; folders and whatever cannot be deleted stay.
void remove_old_sessions(int folder) {
  int listing = ::dup(folder);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return;
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  for (const auto& name : names) (void)::unlinkat(folder, name.c_str(), 0);
}

}  // namespace

std::filesystem::path sessions_dir(const std::filesystem::path& home) {
  return home / "sessions";
}

std::string game_session_json(const auth::MinecraftLogin& login) {
  nlohmann::json session = {
      {"access_token", login.access_token},
      {"name", login.name},
      {"user_type", "msa"},
      {"uuid", login.id},
  };
  if (login.xuid) session["xuid"] = *login.xuid;
  return session.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<std::filesystem::path, std::error_code> write_game_session(const std::filesystem::path& home,
                                                                         const auth::MinecraftLogin& login) {
  const auto folder_path = sessions_dir(home);
  std::error_code ec;
  std::filesystem::create_directories(folder_path, ec);
  if (ec) return std::unexpected(ec);
  // The folder holds access tokens: never through a link to somewhere else, and only the
  // player may look inside.
  platform::UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(platform::last_errno());
  if (::fchmod(folder.get(), 0700) != 0) return std::unexpected(platform::last_errno());
  remove_old_sessions(folder.get());

  std::array<std::uint8_t, 8> random{};
  if (auto drawn = platform::secure_random(random); !drawn) return std::unexpected(drawn.error());
  const std::string name =
      core::hex_encode(std::string_view(reinterpret_cast<const char*>(random.data()), random.size())) +
      ".json";
  const std::string bytes = game_session_json(login);

  platform::UniqueFd file(
      ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return std::unexpected(platform::last_errno());
  auto written = platform::write_all(file.get(), bytes);
  if (written) written = file.close();
  if (!written) {
    (void)::unlinkat(folder.get(), name.c_str(), 0);  // no half token left behind
    return std::unexpected(written.error());
  }
  return folder_path / name;
}

}  // namespace loader::game
