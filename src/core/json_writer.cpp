#include "core/json.hpp"

namespace loader::core::json {

namespace {
template <class J>
std::expected<std::string, std::string> dump_with(const J& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}
}  // namespace

std::expected<std::string, std::string> dump_pretty(const nlohmann::ordered_json& value) {
  return dump_with(value, 2);
}

std::expected<std::string, std::string> dump_compact(const nlohmann::ordered_json& value) {
  return dump_with(value, -1);
}

std::expected<std::string, std::string> dump_compact_sorted(const nlohmann::ordered_json& value) {
  // nlohmann::json keeps its objects in a std::map: ascending byte order of the keys.
  nlohmann::json sorted;
  try {
    sorted = nlohmann::json::parse(value.dump());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return dump_with(sorted, -1);
}

}  // namespace loader::core::json
