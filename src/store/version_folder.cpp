/*
 * Builds the versions folder's path and sorts names in it, keeping the pointers file, its dotted
 * copies and staging folders apart from version names.
 */
#include "store/version_folder.hpp"

#include <string>

#include "core/version.hpp"

namespace loader::store {

std::filesystem::path versions_dir(const std::filesystem::path& data_home) {
  return data_home / VERSIONS_FOLDER;
}

bool is_reserved_version_name(std::string_view name) {
  // Only a dot after the pointers file name reserves a name: "pointers.json.tmp" is reserved, but
  // "pointers.jsonx" may still be a version's.
  return name == POINTERS_FILE || name.starts_with(std::string(POINTERS_FILE) + ".") ||
         name.starts_with(STAGING_PREFIX);
}

bool is_version_folder_name(std::string_view name) {
  return core::is_plain_folder_name(name) && !is_reserved_version_name(name);
}

}  // namespace loader::store
