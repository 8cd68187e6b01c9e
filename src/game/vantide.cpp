#include "game/vantide.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/folder_copy.hpp"
#include "core/hex.hpp"
#include "core/path_error.hpp"
#include "core/step_seam.hpp"
#include "core/text.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "platform/program_names.hpp"
#include "platform/random.hpp"
#include "platform/remove_tree.hpp"
#include "store/bundle.hpp"
#include "store/running_game.hpp"
#include "store/trust.hpp"
#include "store/versions.hpp"

namespace loader::game {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// A regular file of the open folder, never through a link.
bool holds_file(int folder, std::string_view name) {
  struct stat st {};
  return ::fstatat(folder, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> read_marker(int root) {
  platform::UniqueFd fd(::openat(root, std::string(SYNC_MARKER).c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto text = platform::read_all(fd.get(), 1 << 20);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The marker is made under a random name of its own in the open root and renamed over the old
// one: nothing is written through a link put in its place, and a reader never sees half of it.
std::expected<void, std::error_code> write_marker(int root, std::string_view text) {
  if (auto injected = core::injected_failure("prepare-root:marker")) return std::unexpected(injected);
  std::array<std::uint8_t, 8> random{};
  if (auto drawn = platform::secure_random(random); !drawn) return drawn;
  const std::string temp =
      std::string(SYNC_MARKER) + "." +
      core::hex_encode(std::string_view(reinterpret_cast<const char*>(random.data()), random.size())) +
      ".tmp";
  platform::UniqueFd file(
      ::openat(root, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) return std::unexpected(platform::last_errno());
  auto written = platform::write_all(file.get(), text);
  if (written && ::fsync(file.get()) != 0) written = std::unexpected(platform::last_errno());
  if (written) written = file.close();
  if (written && ::renameat(root, temp.c_str(), root, std::string(SYNC_MARKER).c_str()) != 0)
    written = std::unexpected(platform::last_errno());
  if (!written) (void)::unlinkat(root, temp.c_str(), 0);
  return written;
}

// The prepare root's copies share the installed files' blocks where the file system can: each
// is still a file of its own (never a hard link), so a preparer that changes one never reaches
// the installed version.
const core::FolderCopyPolicy PREPARE_ROOT_COPY{
    .other = core::OtherEntry::Refuse,
    .copy_file = [](const core::FileToCopy& file) -> std::expected<void, std::error_code> {
      if (auto injected = core::injected_failure("prepare-root:copy")) return std::unexpected(injected);
      auto copied =
          core::copy_file_into(file.source, file.status, file.target_folder, file.name, {.clone = true});
      core::step_reached("prepare-root:copied");
      return copied;
    }};

// The files the root is copied from, by identity, size and time: a version mended under the
// same name (a repair, an install over a damaged copy) puts other files there, and the root
// follows them rather than the name. Links are followed to files, as the copy follows them.
std::string source_fingerprint(const fs::path& bundle) {
  std::vector<std::string> records;
  auto add = [&](const fs::path& file, const std::string& relative) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    records.push_back(fmt::format("{}:{} {} {} {} {}.{}", relative.size(), relative, st.st_dev, st.st_ino,
                                  st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  };
  add(bundle / store::RESEARCH_LOCK_FILE, std::string(store::RESEARCH_LOCK_FILE));
  for (const std::string_view folder : {"exporters", "tools", "mods"}) {
    std::error_code ec;
    fs::recursive_directory_iterator it(bundle / folder, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec))
      add(it->path(), it->path().lexically_relative(bundle).native());
  }
  // Directory order is the file system's: sorted, the same files give the same text.
  std::sort(records.begin(), records.end());
  std::string text;
  for (const auto& record : records) {
    text += record;
    text += '\n';
  }
  return core::fingerprint_hex(text);
}

}  // namespace

bool holds_vantide_files(const fs::path& folder) {
  const fs::path version_dir = folder / "versions" / GAME_VERSION;
  const std::string name(GAME_VERSION);
  return is_file(version_dir / (name + ".json")) && is_file(version_dir / (name + ".jar"));
}

std::optional<fs::path> find_vantide_files(const std::optional<fs::path>& files_dir) {
  std::vector<fs::path> candidates;
  if (files_dir) candidates.push_back(*files_dir);
  if (const char* env = std::getenv(VANTIDE_FILES_VARIABLE.data()); env != nullptr && env[0] != '\0')
    candidates.emplace_back(env);
  if (auto data = platform::user_data_folder()) {
    candidates.push_back(*data / "vantide-launcher" / "minecraft");
    candidates.push_back(*data / "vantide-launcher" / "linked-minecraft");
  }
  for (auto& c : candidates)
    if (holds_vantide_files(c)) return c;
  return std::nullopt;
}

fs::path preparer_path(const fs::path& bundle) {
  return bundle / platform::PREPARER_PROGRAM;
}

fs::path prepared_output_dir(const fs::path& data_home) {
  return data_home / "prepared" / GAME_VERSION;
}

platform::ProcessCommand preparer_command(const fs::path& bundle) {
  platform::ProcessCommand command;
  command.program = preparer_path(bundle);
  command.working_dir = bundle;
  command.env_remove = {"VANTIDE_HOME", "VANTIDE_MINECRAFT_DIR", "VANTIDE_SERVER_JAR"};
  command.private_files = true;
  return command;
}

std::expected<void, std::error_code> copy_tree(const fs::path& source, const fs::path& target) {
  // Links to files are copied as files; a link to a folder, a pipe or a device is refused.
  return core::copy_folder(source, target, PREPARE_ROOT_COPY);
}

namespace {

// What the marker of a root copied from `bundle` holds: the version's name, then what its files
// are now.
std::string marker_for(const fs::path& bundle) {
  fs::path last = bundle.filename();
  if (last.empty()) last = bundle.parent_path().filename();  // a trailing separator
  return core::lossy_utf8(last.native()) + "\n" + source_fingerprint(bundle);
}

// Whether the open root holds the files `expected` names.
bool root_is_current(int root, const std::string& expected) {
  auto text = read_marker(root);
  return text && *text == expected && holds_file(root, store::RESEARCH_LOCK_FILE);
}

// Whether the prepare root already holds `bundle`'s files, looked at without changing anything.
bool prepare_root_holds(const fs::path& data_home, const fs::path& bundle) {
  const fs::path root = data_home / PREPARE_ROOT_FOLDER;
  platform::UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return root_fd && root_is_current(root_fd.get(), marker_for(bundle));
}

}  // namespace

std::expected<fs::path, core::PathError> sync_prepare_root(const fs::path& data_home,
                                                           const fs::path& bundle) {
  const fs::path root = data_home / PREPARE_ROOT_FOLDER;
  const fs::path marker = root / SYNC_MARKER;
  const std::string expected = marker_for(bundle);

  // The root is the launcher's own real folder, so the clearing below never reaches into a link's
  // target; anything else standing there is the player's, kept, and named.
  if (auto in_the_way = core::what_stands_there(root, core::LinkedFolders::Refuse))
    return std::unexpected(core::PathError{*in_the_way, root, "create the folder"});
  if (auto made = platform::make_folders(data_home); !made)
    return std::unexpected(core::folder_error(root, made.error()));
  // From here on, everything is done through the root's descriptor, opened without following a
  // link: a link put in place of the root, or of anything in it, between two steps leads nothing
  // written or removed out of the data home.
  platform::UniqueFd home(::open(data_home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!home) return std::unexpected(core::folder_error(root, platform::last_errno()));
  const std::string root_name(PREPARE_ROOT_FOLDER);
  if (::mkdirat(home.get(), root_name.c_str(), 0755) != 0 && errno != EEXIST)
    return std::unexpected(core::folder_error(root, platform::last_errno()));
  core::step_reached("prepare-root:made");
  platform::UniqueFd root_fd(
      ::openat(home.get(), root_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root_fd) {
    std::error_code ec = platform::last_errno();
    if (auto in_the_way = core::what_stands_there(root, core::LinkedFolders::Refuse)) ec = *in_the_way;
    return std::unexpected(core::PathError{ec, root, "create the folder"});
  }
  const std::string lock_name(store::RESEARCH_LOCK_FILE);
  if (root_is_current(root_fd.get(), expected)) return root;

  // The marker goes first, and for good before anything else changes: a refresh cut short (a
  // kill, a full disk) then leaves a root that names no version, never one whose marker still
  // names the version before while it holds part of another, and the next look redoes it.
  const std::string marker_name(SYNC_MARKER);
  if (::unlinkat(root_fd.get(), marker_name.c_str(), 0) == 0) {
    if (::fsync(root_fd.get()) != 0)
      return std::unexpected(core::PathError{platform::last_errno(), marker, "remove"});
  } else if (errno != ENOENT) {
    return std::unexpected(core::PathError{platform::last_errno(), marker, "remove"});
  }
  for (const std::string& name :
       {lock_name, std::string("exporters"), std::string("tools"), std::string("mods")}) {
    (void)platform::remove_tree_at(root_fd.get(), name);
    core::step_reached("prepare-root:removed");
  }
  core::step_reached("prepare-root:cleared");

  // Links to files in the bundle are copied as files; a link to a folder, a pipe or a device
  // ends the sync.
  const fs::path lock_from = bundle / store::RESEARCH_LOCK_FILE;
  platform::UniqueFd from(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from) return std::unexpected(core::PathError{platform::last_errno(), lock_from, "copy"});
  struct stat lock_status {};
  auto lock = core::open_regular_file_at(from.get(), lock_name, lock_status);
  if (!lock) return std::unexpected(core::PathError{lock.error(), lock_from, "copy"});
  platform::UniqueFd lock_fd(*lock);
  if (auto copied = PREPARE_ROOT_COPY.copy_file({lock_fd.get(), lock_status, root_fd.get(), lock_name});
      !copied)
    return std::unexpected(core::PathError{copied.error(), lock_from, "copy"});
  for (const std::string name : {"exporters", "tools", "mods"}) {
    auto folder = platform::open_folder_at(from.get(), name);
    if (!folder) continue;  // missing, or not a folder: the root lacks it too
    if (auto copied = core::copy_folder_at(folder->get(), root_fd.get(), name, PREPARE_ROOT_COPY); !copied)
      return std::unexpected(core::PathError{copied.error(), bundle / name, "copy"});
  }
  // Only a root whose copies all finished names its version: a refresh cut short anywhere above
  // finds no marker and copies everything again. The copies are flushed first (the root's
  // descriptor was opened before them, so the flush reports their write-back errors), and a
  // marker that cannot be written fails the refresh.
  if (::syncfs(root_fd.get()) != 0)
    return std::unexpected(core::PathError{platform::last_errno(), root, "save"});
  if (auto written = write_marker(root_fd.get(), expected); !written)
    return std::unexpected(core::PathError{written.error(), marker, "write"});
  return root;
}

bool run_prepare_check(const fs::path& bundle, const fs::path& data_home) {
  // What runs is the descriptor checked here.
  auto program = store::check_program("The preparer", preparer_path(bundle), {},
                                      data_home / store::PROGRAM_DIGESTS_FILE);
  if (!program) return false;
  // A preparation under way is not done, and its prepare root is not to be touched. A root that
  // needs no refresh is only read, as any look reads it; a stale one is refreshed and checked only
  // under the preparation turn, taken without waiting (a preparation that starts meanwhile waits
  // for this look). Looks at a current root never hold the turn, so plays started together do not
  // take each other for a preparation.
  std::optional<store::PreparationTurn> turn;
  if (prepare_root_holds(data_home, bundle)) {
    if (store::turn_is_held(data_home / store::PREPARE_LOCK_FILE)) return false;
  } else {
    auto taken = store::PreparationTurn::try_take(
        data_home, store::version_of_program(data_home, preparer_path(bundle)));
    if (!taken || !*taken) return false;
    turn.emplace(std::move(**taken));
  }
  platform::ProcessCommand command = preparer_command(bundle);
  command.program_fd = program->fd.get();
  command.program_leased = program->leased;
  fs::path root = data_home / PREPARE_ROOT_FOLDER;
  if (turn) {
    root = bundle;
    if (auto synced = sync_prepare_root(data_home, bundle)) root = *synced;
  }
  command.arg("--check")
      .arg("--root")
      .arg(root.native())
      .arg("--output")
      .arg(prepared_output_dir(data_home).native());
  command.std_in = command.std_out = command.std_err = platform::StreamMode::Null;
  command.ends_with_this_process = true;
  auto child = platform::spawn_process(command);
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
}

bool is_prepared(const fs::path& data_home) {
  auto dir = store::current_version_dir(data_home);
  if (!dir) return false;
  return run_prepare_check(*dir, data_home);
}

}  // namespace loader::game
