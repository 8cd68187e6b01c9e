#include "core/path_error.hpp"

#include <fmt/format.h>

namespace loader::core {

std::string PathError::message() const {
  return path_failure(doing, path, code);
}

std::string PathError::detail() const {
  return fmt::format("{}: {}", path.string(), code.message());
}

std::string path_failure(std::string_view doing, const std::filesystem::path& path, std::error_code code) {
  return fmt::format("Could not {} {} ({}).", doing, path.string(), code.message());
}

}  // namespace loader::core
