// The relative-path rule shared by archive entries and the delta file list: a path taken from
// outside data must name something inside the folder it is joined to, on Linux and on Windows.
// Packing applies the same rule to the names it is about to publish.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loader::archive {

// The part of the rule a path breaks.
enum class PathFault {
  EmptyName,           // an empty path, a root, or a doubled '/'
  ColonOrBackslash,    // a drive or a Windows folder separator
  ControlCharacter,    // U+0000 to U+001F, U+007F to U+009F
  EndsWithDotOrBlank,  // ".", "..", and names Windows would shorten
  DeviceName,          // CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with or without an extension
};

// The path's "/"-separated components, or none when the path is unsafe: a root, a drive, "."
// or "..", an empty component, a ':' or '\', a control character, a component ending in '.'
// or ' ', or a reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$,
// with or without an extension). One trailing '/' is ignored.
std::optional<std::vector<std::string>> safe_path_components(std::string_view path);

// Which part of that rule the path breaks (the first found); none when it is safe.
std::optional<PathFault> path_fault(std::string_view path);

// The rule a fault breaks, as the words of a refusal: "a name ending in a dot or a blank".
std::string_view describe_path_fault(PathFault fault);

}  // namespace loader::archive
