/*
 * Reads, clamps, merges and writes the player's settings.json in a data home. load_settings reads
 * the file once into a SettingsStore and keeps a copy in `saved`. update_settings_file does a
 * read-change-write through core::update_file_atomic: it parses what the file holds now, sets a
 * damaged copy aside, and retries once after setting aside a file too large to read.
 * save_settings_changes uses it with take_settings_changes, so only members changed since `saved`
 * go over what the file holds now. write_settings_file and save_settings write the whole struct.
 */
#include "store/settings.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "platform/remove_tree.hpp"
#include "store/data_home.hpp"

namespace loader::store {

namespace fs = std::filesystem;
using core::json::EnumVariant;

namespace {
// Each pair ties a JSON spelling to an enum value; json_enum_variants below hands these tables to
// the JSON reader and writer.
constexpr EnumVariant<Channel> CHANNELS[] = {{"stable", Channel::Stable}, {"preview", Channel::Preview}};
constexpr EnumVariant<AfterLaunch> AFTER_LAUNCH[] = {
    {"keep", AfterLaunch::Keep}, {"minimize", AfterLaunch::Minimize}, {"close", AfterLaunch::Close}};
constexpr EnumVariant<Typeface> TYPEFACES[] = {
    {"classic", Typeface::Classic},   {"alegreya", Typeface::Alegreya}, {"faustina", Typeface::Faustina},
    {"spectral", Typeface::Spectral}, {"vollkorn", Typeface::Vollkorn}, {"texturina", Typeface::Texturina},
    {"fell", Typeface::Fell},         {"grenze", Typeface::Grenze},     {"cabin", Typeface::Cabin},
    {"gentium", Typeface::Gentium}};

// Settings files are a few hundred bytes; this only keeps a runaway file out of memory.
constexpr std::uint64_t MAX_SETTINGS_BYTES = 16ull << 20;

// Gives one message for every code, and default_error_condition maps it to
// std::errc::illegal_byte_sequence, so callers can compare the error with that errc.
class SettingsErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "settings"; }
  std::string message(int) const override { return "path contains invalid UTF-8 characters"; }
  std::error_condition default_error_condition(int) const noexcept override {
    return std::errc::illegal_byte_sequence;
  }
};
}  // namespace

std::span<const EnumVariant<Channel>> json_enum_variants(core::json::EnumTag<Channel>) {
  return CHANNELS;
}
std::span<const EnumVariant<AfterLaunch>> json_enum_variants(core::json::EnumTag<AfterLaunch>) {
  return AFTER_LAUNCH;
}
std::span<const EnumVariant<Typeface>> json_enum_variants(core::json::EnumTag<Typeface>) {
  return TYPEFACES;
}

// Every field is marked has_default, and files_dir also answers to the older key "minecraft_dir".
void describe_json(core::json::RecordSpec<Settings>& spec) {
  spec.name("struct Settings")
      .field("files_dir", &Settings::files_dir, {.aliases = {"minecraft_dir"}, .has_default = true})
      .field("channel", &Settings::channel, {.has_default = true})
      .field("render_distance", &Settings::render_distance, {.has_default = true})
      .field("fullscreen", &Settings::fullscreen, {.has_default = true})
      .field("window_width", &Settings::window_width, {.has_default = true})
      .field("window_height", &Settings::window_height, {.has_default = true})
      .field("after_launch", &Settings::after_launch, {.has_default = true})
      .field("auto_update", &Settings::auto_update, {.has_default = true})
      .field("player_name", &Settings::player_name, {.has_default = true})
      .field("skip_version", &Settings::skip_version, {.has_default = true})
      .field("typeface", &Settings::typeface, {.has_default = true});
}

std::error_code invalid_utf8_path_error() {
  // A single static instance matters: error_code compares categories by address, so a new category
  // on each call would make two of these errors unequal.
  static const SettingsErrorCategory category;
  return std::error_code(1, category);
}

namespace {
// The settings in `bytes`, clamped to their ranges; nullopt when the file is damaged.
std::optional<Settings> parse_settings(std::string_view bytes) {
  auto parsed = core::json::read_json<Settings>(bytes);
  if (!parsed) return std::nullopt;
  Settings s = std::move(*parsed);
  // Applied on every parse, so load and update both see values in range: render_distance 40
  // becomes 32 and 0 becomes 2, and a window_width of 100 becomes 640.
  s.render_distance = std::clamp<std::uint32_t>(s.render_distance, 2, 32);
  s.window_width = std::clamp<std::uint32_t>(s.window_width, 640, 7680);
  s.window_height = std::clamp<std::uint32_t>(s.window_height, 360, 4320);
  return s;
}

// settings.json.damaged, .damaged.1 and so on: every damaged copy is kept for the player.
void set_damaged_file_aside(const fs::path& data_home) {
  (void)core::set_damaged_file_aside(data_home / SETTINGS_FILE);
}
}  // namespace

SettingsStore load_settings(fs::path data_home) {
  (void)ensure_data_dirs(data_home);
  // Starts from defaults with `saved` also at defaults; every early return below hands these back.
  SettingsStore store{std::move(data_home), Settings{}};
  auto bytes = core::read_file(store.data_home / SETTINGS_FILE, MAX_SETTINGS_BYTES);
  // Any other read failure, a missing file among them, leaves the file as it is.
  if (!bytes) {
    // Far too large to be settings: damaged all the same, and set aside so that saving works.
    if (bytes.error() == std::errc::file_too_large) set_damaged_file_aside(store.data_home);
    return store;
  }
  auto parsed = parse_settings(*bytes);
  if (!parsed) {
    set_damaged_file_aside(store.data_home);
    return store;
  }
  store.settings = std::move(*parsed);
  // From here save_settings_changes sends only members changed after this load.
  store.saved = store.settings;
  return store;
}

namespace {
// update_settings, telling `change` whether the settings came from the file (false: it was
// missing or damaged, and `settings` holds the defaults).
std::expected<Settings, std::error_code> update_settings_file(
    const fs::path& data_home, const std::function<void(Settings&, bool from_file)>& change) {
  (void)ensure_data_dirs(data_home);
  const fs::path path = data_home / SETTINGS_FILE;
  // Filled only when the callback reaches its end, and returned only when the whole update
  // succeeds.
  Settings result;
  auto update = [&] {
    return core::update_file_atomic(
        path, MAX_SETTINGS_BYTES,
        [&](const std::optional<std::string>& current) -> std::expected<std::string, std::error_code> {
          Settings settings;
          bool from_file = false;
          if (current) {
            if (auto parsed = parse_settings(*current)) {
              settings = std::move(*parsed);
              from_file = true;
            } else {
              // The damaged bytes are set aside before the new text replaces them, and `settings`
              // stays at its defaults.
              set_damaged_file_aside(data_home);
            }
          }
          change(settings, from_file);
          // Checked after `change`, since `change` may set files_dir to a path that cannot be
          // written as JSON text.
          if (settings.files_dir && !core::is_valid_utf8(settings.files_dir->native()))
            return std::unexpected(invalid_utf8_path_error());
          auto bytes = core::json::write_pretty(settings);
          if (!bytes) return std::unexpected(invalid_utf8_path_error());
          result = std::move(settings);
          return std::move(*bytes);
        },
        {.turn = core::json_tmp_sibling(path)});
  };
  auto updated = update();
  // A file over MAX_SETTINGS_BYTES is set aside and the update runs exactly once more, now with no
  // file, so it starts from the defaults; a second failure is returned as it is.
  if (!updated && updated.error() == std::errc::file_too_large) {
    set_damaged_file_aside(data_home);
    updated = update();
  }
  if (!updated) return std::unexpected(updated.error());
  return result;
}
}  // namespace

std::expected<Settings, std::error_code> update_settings(const fs::path& data_home,
                                                         const std::function<void(Settings&)>& change) {
  // Callers outside this file never see whether the settings came from the file.
  return update_settings_file(data_home, [&](Settings& settings, bool) { change(settings); });
}

void take_settings_changes(Settings& into, const Settings& base, const Settings& mine) {
  // `member` is a pointer to a member. With base.render_distance 12, mine 16 and into 8, into
  // becomes 16; if mine were still 12, into would keep 8. A Settings member left out of the list
  // below never has its local change saved.
  auto take = [&](auto member) {
    if (mine.*member != base.*member) into.*member = mine.*member;
  };
  take(&Settings::files_dir);
  take(&Settings::channel);
  take(&Settings::render_distance);
  take(&Settings::fullscreen);
  take(&Settings::window_width);
  take(&Settings::window_height);
  take(&Settings::after_launch);
  take(&Settings::auto_update);
  take(&Settings::player_name);
  take(&Settings::skip_version);
  take(&Settings::typeface);
}

std::expected<void, std::error_code> save_settings_changes(SettingsStore& store) {
  const Settings& base = store.saved;
  const Settings& mine = store.settings;
  auto written = update_settings_file(store.data_home, [&](Settings& file, bool from_file) {
    // Nothing to keep from a missing or damaged file: this copy is all there is.
    if (!from_file) {
      // Every member of this copy is written, changed or not.
      file = mine;
      return;
    }
    take_settings_changes(file, base, mine);
  });
  if (!written) return std::unexpected(written.error());
  // Both now hold the merged result, so changes others made in the file show up locally too.
  store.settings = *written;
  store.saved = std::move(*written);
  return {};
}

std::expected<void, std::error_code> write_settings_file(const Settings& settings, const fs::path& path) {
  if (path.has_parent_path()) {
    // A bare file name has no parent, so no folders are made for it.
    if (auto made = platform::make_folders(path.parent_path()); !made) return made;
  }
  if (settings.files_dir && !core::is_valid_utf8(settings.files_dir->native()))
    return std::unexpected(invalid_utf8_path_error());
  auto bytes = core::json::write_pretty(settings);
  // Only invalid UTF-8 makes the writer fail; the remaining texts are the player's own.
  if (!bytes) return std::unexpected(invalid_utf8_path_error());
  // Writes the whole struct without reading the file first, so it replaces whatever another
  // process wrote meanwhile, unlike save_settings_changes.
  return core::write_file_atomic(path, *bytes, {.turn = core::json_tmp_sibling(path)});
}

std::expected<void, std::error_code> save_settings(const SettingsStore& store) {
  return write_settings_file(store.settings, store.data_home / SETTINGS_FILE);
}

bool is_valid_player_name(std::string_view name) {
  // The size counts bytes, so any byte outside ASCII fails the check below. "Al" passes, "A" is
  // too short, and "my name" fails on the space.
  if (name.size() < 2 || name.size() > 16) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace loader::store
