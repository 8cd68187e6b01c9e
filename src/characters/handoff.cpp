#include "characters/handoff.hpp"

#include <fmt/format.h>

#include <system_error>

#include "character-core/look.hpp"
#include "character-core/record.hpp"
#include "platform/remove_tree.hpp"
#include "wardrobe/png.hpp"

namespace loader::characters {

namespace fs = std::filesystem;
namespace cc = character_core;

namespace {
std::string_view realm_or_new(const Character& c) {
  return c.realm ? std::string_view(*c.realm) : std::string_view("new");
}
}  // namespace

std::string retire_text(const Roster& roster) {
  std::string out = "TOLLEN_RETIRE_V1\n";
  for (const Character& c : roster.characters)
    if (c.retire_requested && !c.dead) out += fmt::format("{} {}\n", realm_or_new(c), c.id);
  return out;
}

std::string request_text(const Character& c) {
  return fmt::format("TOLLEN_REQUEST_V1\n{}\n{}\n{}\n", realm_or_new(c), c.id, c.record);
}

std::expected<void, std::string> write_character_handoff(const fs::path& home, std::string_view key,
                                                         const Roster& roster, bool solo) {
  fs::path request = request_file_path(home, key);
  if (auto r = write_atomically(retire_file_path(home, key), retire_text(roster)); !r) return r;
  if (auto made = platform::make_folders(bridge_dir(home, key)); !made)
    return std::unexpected(made.error().message());

  auto chosen = solo ? std::nullopt : selected_character(roster);
  if (!chosen) {
    if (auto removed = platform::remove_below(home, request); !removed)
      return std::unexpected(removed.error().message());
    return {};
  }
  auto record = cc::read_character_record(chosen->record);
  if (!record) return std::unexpected(record.error());
  auto pixels = cc::render_portrait(cc::record_look_code(*record), false);
  if (!pixels || pixels->size() < cc::SKIN_BYTES)
    return std::unexpected(std::string("Invalid character portrait"));
  wardrobe::RgbaPicture picture{
      cc::SKIN_SIZE, cc::SKIN_SIZE, {pixels->begin(), pixels->begin() + cc::SKIN_BYTES}};
  auto png = wardrobe::encode_png_rgba(picture);
  if (!png) return std::unexpected(png.error());
  if (auto r = write_atomically(painted_skin_path(home, key), *png); !r) return r;
  return write_atomically(request, request_text(*chosen));
}

std::expected<void, std::string> write_hand_off_files(platform::CredentialStore& credentials,
                                                      const fs::path& home, const store::Settings& settings,
                                                      const Roster& roster, bool solo) {
  return write_character_handoff(home, account_key(credentials, home, settings), roster, solo);
}

}  // namespace loader::characters
