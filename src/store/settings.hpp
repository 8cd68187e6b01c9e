// The player's settings in settings.json: read whole, changed through update_settings (read,
// change and write under one lock), written back whole through a flushed temporary sibling.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "core/json.hpp"

namespace loader::store {

enum class Channel { Stable, Preview };
enum class AfterLaunch { Keep, Minimize, Close };
enum class Typeface {
  Classic,
  Alegreya,
  Faustina,
  Spectral,
  Vollkorn,
  Texturina,
  Fell,
  Grenze,
  Cabin,
  Gentium
};

std::span<const core::json::EnumVariant<Channel>> json_enum_variants(core::json::EnumTag<Channel>);
std::span<const core::json::EnumVariant<AfterLaunch>> json_enum_variants(core::json::EnumTag<AfterLaunch>);
std::span<const core::json::EnumVariant<Typeface>> json_enum_variants(core::json::EnumTag<Typeface>);

struct Settings {
  std::optional<std::filesystem::path> files_dir;
  Channel channel = Channel::Stable;
  std::uint32_t render_distance = 12;
  bool fullscreen = false;
  std::uint32_t window_width = 1280;
  std::uint32_t window_height = 720;
  AfterLaunch after_launch = AfterLaunch::Minimize;
  bool auto_update = true;
  std::optional<std::string> player_name;
  std::optional<std::string> skip_version;
  Typeface typeface = Typeface::Classic;

  friend bool operator==(const Settings&, const Settings&) = default;
};

void describe_json(core::json::RecordSpec<Settings>& spec);

struct SettingsStore {
  std::filesystem::path data_home;
  Settings settings;
  // The settings as last read or written: what save_settings_changes compares with.
  Settings saved{};
};

inline constexpr std::string_view SETTINGS_FILE = "settings.json";
inline constexpr std::string_view DAMAGED_SETTINGS_FILE = "settings.json.damaged";

// Never fails: a missing or unreadable file gives the defaults; a damaged or far too large
// one is set aside as settings.json.damaged (settings.json.damaged.1, .2 and so on when
// that name is taken) and the defaults are used.
SettingsStore load_settings(std::filesystem::path data_home);

std::expected<void, std::error_code> write_settings_file(const Settings& settings,
                                                         const std::filesystem::path& path);
std::expected<void, std::error_code> save_settings(const SettingsStore& store);

// Read-modify-write: loads the file as load_settings does, applies `change` and writes the
// result back, all under the lock every settings write takes, so a change made meanwhile by
// another process (the window, a command) is never undone. Returns the settings written.
std::expected<Settings, std::error_code> update_settings(const std::filesystem::path& data_home,
                                                         const std::function<void(Settings&)>& change);

// Saves what changed in `store.settings` since it was last read or written, through
// update_settings: a member someone else changed in the file meanwhile (a name set from the
// command line while the window runs) keeps their value unless this copy changed it too.
// On success `store.settings` and `store.saved` hold what was written.
std::expected<void, std::error_code> save_settings_changes(SettingsStore& store);

// Lays what `mine` changed since `base` over `into`: every member in which the two differ
// takes `mine`'s value, the others keep `into`'s.
void take_settings_changes(Settings& into, const Settings& base, const Settings& mine);

// The error of a settings file whose folder path is not valid UTF-8 and so cannot be
// written as JSON text.
std::error_code invalid_utf8_path_error();

// The offline player name: 2 to 16 ASCII letters, digits or underscores.
bool is_valid_player_name(std::string_view name);

}  // namespace loader::store
