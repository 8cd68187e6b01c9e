#include "archive/safe_path.hpp"

#include <array>

namespace loader::archive {
namespace {

bool has_control_character(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < path.size()) {
      const auto next = static_cast<unsigned char>(path[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

bool is_reserved_device_name(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> fixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto name : fixed)
    if (equals_ignoring_ascii_case(stem, name)) return true;
  if (stem.size() == 4 && stem[3] >= '0' && stem[3] <= '9') {
    const auto prefix = stem.substr(0, 3);
    if (equals_ignoring_ascii_case(prefix, "COM") || equals_ignoring_ascii_case(prefix, "LPT")) return true;
  }
  return false;
}

// Walks the rule once: the components when the path is safe, else the first fault.
std::optional<PathFault> check_path(std::string_view path, std::vector<std::string>* components) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.find_first_of(":\\") != std::string_view::npos) return PathFault::ColonOrBackslash;
  if (has_control_character(path)) return PathFault::ControlCharacter;

  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    const auto component = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (component.empty()) return PathFault::EmptyName;
    if (component.back() == '.' || component.back() == ' ') return PathFault::EndsWithDotOrBlank;
    if (is_reserved_device_name(component)) return PathFault::DeviceName;
    if (components) components->emplace_back(component);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> safe_path_components(std::string_view path) {
  std::vector<std::string> components;
  if (check_path(path, &components)) return std::nullopt;
  return components;
}

std::optional<PathFault> path_fault(std::string_view path) {
  return check_path(path, nullptr);
}

std::string_view describe_path_fault(PathFault fault) {
  switch (fault) {
    case PathFault::EmptyName:
      return "an empty name";
    case PathFault::ColonOrBackslash:
      return "a name with ':' or '\\'";
    case PathFault::ControlCharacter:
      return "a name with a control character, such as a tab or a line break";
    case PathFault::EndsWithDotOrBlank:
      return "a name ending in a dot or a blank";
    case PathFault::DeviceName:
      return "a device name on Windows: CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, CONIN$ or CONOUT$, "
             "with or without an extension";
  }
  return "a name the rule refuses";
}

}  // namespace loader::archive
