/*
 * Plain helpers for the Settings page: text for byte sizes, window sizes, hints and the storage
 * total, the width of the render slider, and which buttons are enabled, worked out from a set of
 * facts.
 */
#include "app/pages/settings_model.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "core/text.hpp"

namespace loader::app::pages {

std::string byte_size_text(std::uint64_t bytes) {
  return core::size_text(bytes);
}

std::string window_size_text(std::uint32_t width, std::uint32_t height) {
  // Width and height separated by a multiplication sign.
  return fmt::format("{} \u00D7 {}", width, height);
}

std::string window_size_combo_text(bool custom, std::uint32_t width, std::uint32_t height) {
  return custom ? std::string("Custom") : window_size_text(width, height);
}

float render_slider_width(float available) {
  // 110 points are left for the value beside the slider, and the result is held between 90 and
  // 200: 250 gives 140, anything under 200 gives 90, and anything over 310 gives 200.
  return std::clamp(available - 110, 90.0f, 200.0f);
}

SettingsEnabled settings_enabled(const SettingsFacts& f) {
  SettingsEnabled e{};
  e.change_files = !f.busy;
  // Preparing again needs an earlier preparation, no job, no game running, and either live updates
  // or game files that were found.
  e.prepare_again = f.prepared && !f.busy && !f.game_running && (f.live_updates || f.vantide_found);
  // Checking files needs only an installed current version; a job or a running game does not block
  // it.
  e.check_files = f.has_current;
  e.roll_back = !f.busy && !f.game_running;
  e.sign_out = !f.game_running;
  e.change_name = !f.game_running;
  return e;
}

std::string prepared_hint(bool live_updates, bool prepared) {
  if (live_updates) return "Downloaded and prepared automatically by Tollen.";
  return prepared ? "Built from Vantide's files. Prepare again if they seem damaged."
                  : "Not prepared yet. The Play button does this the first time.";
}

std::string data_folder_hint(std::string_view path, std::optional<std::uint64_t> free) {
  // The three spaces are appended even when the free space is unknown.
  std::string text = fmt::format("{}   ", path);
  if (free) text += fmt::format("{} free on this drive", byte_size_text(*free));
  return text;
}

std::string storage_total_text(const std::vector<StorageRow>& rows) {
  std::uint64_t total = 0;
  // The sum saturates at the largest value instead of wrapping.
  for (const StorageRow& r : rows) total = core::saturating_add(total, r.size);
  return fmt::format("{} in all.", byte_size_text(total));
}

}  // namespace loader::app::pages
