#include "game/vantide.hpp"

#include <cstdlib>
#include <string>

#include "core/atomic_file.hpp"
#include "core/folder_copy.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/program_names.hpp"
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

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec)) && !ec;
}

// Removes a prepare-root entry without following a link: a linked folder loses the link only.
void remove_entry(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) return;
  if (fs::is_directory(st)) {
    store::remove_tree(p);
  } else {
    fs::remove(p, ec);
  }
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
  return command;
}

std::expected<void, std::error_code> copy_tree(const fs::path& source, const fs::path& target) {
  // Links to files are copied as files; a link to a folder, a pipe or a device is refused.
  return core::copy_folder(source, target, {.other = core::OtherEntry::Refuse});
}

std::expected<fs::path, core::PathError> sync_prepare_root(const fs::path& data_home,
                                                           const fs::path& bundle) {
  const fs::path root = data_home / PREPARE_ROOT_FOLDER;
  const fs::path marker = root / SYNC_MARKER;
  fs::path last = bundle.filename();
  if (last.empty()) last = bundle.parent_path().filename();  // a trailing separator
  const std::string expected = core::lossy_utf8(last.native());

  // The root is the launcher's own real folder, so the clearing below never reaches into a link's
  // target; anything else standing there is the player's, kept, and named.
  if (auto in_the_way = core::what_stands_there(root, core::LinkedFolders::Refuse))
    return std::unexpected(core::PathError{*in_the_way, root, "create the folder"});
  if (auto made = platform::make_folders(root); !made)
    return std::unexpected(core::folder_error(root, made.error()));
  if (auto text = core::read_file(marker, 1 << 20, core::Links::Refuse);
      text && *text == expected && is_file(root / store::RESEARCH_LOCK_FILE))
    return root;

  remove_entry(root / store::RESEARCH_LOCK_FILE);
  for (const char* name : {"exporters", "tools", "mods"}) remove_entry(root / name);

  // copy_file follows a link to a file and refuses anything but a regular file.
  const fs::path lock_from = bundle / store::RESEARCH_LOCK_FILE;
  std::error_code ec;
  fs::copy_file(lock_from, root / store::RESEARCH_LOCK_FILE, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(core::PathError{ec, lock_from, "copy"});
  for (const char* name : {"exporters", "tools", "mods"}) {
    const fs::path from = bundle / name;
    if (!is_folder(from)) continue;
    if (auto copied = copy_tree(from, root / name); !copied)
      return std::unexpected(core::PathError{copied.error(), from, "copy"});
  }
  // Written last, so an interrupted sync is redone in full next time.
  if (auto written = core::write_file_atomic(marker, expected); !written)
    return std::unexpected(core::PathError{written.error(), marker, "write"});
  return root;
}

bool run_prepare_check(const fs::path& bundle, const fs::path& data_home) {
  const fs::path program = preparer_path(bundle);
  if (!is_file(program) || !store::trust_start("The preparer", program)) return false;
  // A preparation under way is not done, and its prepare root is not to be touched.
  if (store::turn_is_held(data_home / store::PREPARE_LOCK_FILE)) return false;
  // Bundles carry no file modes.
  if (!platform::make_executable(program)) return false;
  platform::ProcessCommand command = preparer_command(bundle);
  fs::path root = bundle;
  if (auto synced = sync_prepare_root(data_home, bundle)) root = *synced;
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
