// The relative-path rule shared by archive entries and the delta file list: a path taken from
// outside data must name something inside the folder it is joined to, on Linux and on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loader::archive {

// The path's "/"-separated components, or none when the path is unsafe: a root, a drive, "."
// or "..", an empty component, a ':' or '\', a control character, a component ending in '.'
// or ' ', or a reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$,
// with or without an extension). One trailing '/' is ignored.
std::optional<std::vector<std::string>> safe_path_components(std::string_view path);
// The same rule without the components: a safe path without its trailing '/' is already its
// components joined by '/'.
bool is_safe_path(std::string_view path);

}  // namespace loader::archive
