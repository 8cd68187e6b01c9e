#include "update/shader_pack.hpp"

#include "core/atomic_file.hpp"
#include "core/folder_copy.hpp"
#include "core/path_error.hpp"
#include "core/text.hpp"

namespace loader::update {

namespace fs = std::filesystem;

std::expected<void, std::error_code> copy_folder_into(const fs::path& source, const fs::path& target) {
  return core::copy_folder(source, target, {.other = core::OtherEntry::Skip});
}

std::expected<void, std::string> sync_shader_pack(const fs::path& home, const fs::path& bundle) {
  const fs::path source = bundle / SHADER_SOURCE;
  const fs::path target = home / SHADER_TARGET;
  const fs::path marker = target / SHADER_MARKER;
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(source / SHADER_TEST_FILE, ec))) return {};
  // Something already there without the launcher's marker is the player's, and so is a link:
  // the launcher makes a real folder.
  if (fs::is_symlink(fs::symlink_status(target, ec))) return {};
  if (fs::exists(fs::status(target, ec)) && !fs::is_regular_file(fs::status(marker, ec))) return {};

  fs::path last = bundle.filename();
  if (last.empty()) last = bundle.parent_path().filename();
  const std::string stamp = core::lossy_utf8(last.native());
  if (auto text = core::read_file(marker, 1 << 20); text && *text == stamp) return {};

  if (auto copied = copy_folder_into(source, target); !copied)
    return std::unexpected(core::path_failure("copy the shader pack to", target, copied.error()));
  if (auto written = core::write_file_atomic(marker, stamp); !written)
    return std::unexpected(core::path_failure("write", marker, written.error()));
  return {};
}

}  // namespace loader::update
