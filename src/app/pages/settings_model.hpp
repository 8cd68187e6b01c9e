// The Settings page: the window size choices, which buttons act, and the hints and totals.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/window_types.hpp"

namespace loader::app::pages {

std::string byte_size_text(std::uint64_t bytes);

struct WindowPreset {
  std::uint32_t width, height;
};
inline constexpr std::array<WindowPreset, 5> WINDOW_PRESETS = {
    {{1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}, {3840, 2160}}};
// "1280 × 720"
std::string window_size_text(std::uint32_t width, std::uint32_t height);
// The combo box's closed text.
std::string window_size_combo_text(bool custom, std::uint32_t width, std::uint32_t height);
float render_slider_width(float available);

struct SettingsFacts {
  bool live_updates = false;
  bool prepared = false;
  bool vantide_found = false;
  bool has_current = false;
  bool has_previous = false;
  bool file_check_running = false;
  bool busy = false;
  bool game_running = false;
};
struct SettingsEnabled {
  bool change_files, prepare_again, check_files, roll_back, sign_out, change_name;
};
SettingsEnabled settings_enabled(const SettingsFacts& f);
std::string prepared_hint(bool live_updates, bool prepared);
// The data home's path, three spaces, then "{} free on this drive" when the space is known.
std::string data_folder_hint(std::string_view path, std::optional<std::uint64_t> free);
// "{} in all." over every row, those of size 0 included.
std::string storage_total_text(const std::vector<StorageRow>& rows);

}  // namespace loader::app::pages
