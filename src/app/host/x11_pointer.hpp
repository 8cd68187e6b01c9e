// The pointer's presses as the display server times them, and the desktop's double-click time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace loader::app::host {

// GLFW tells a press when the window reads it, which a busy window does late: two presses of
// one double-click read a frame apart look slower than they were. The display server times
// each press as it is made. Call once GLFW has started, before the window's events are read;
// it does nothing where GLFW does not run on X11.
void note_press_times();
// When the press of the primary button GLFW reports now came, in seconds: on the display
// server's clock where it is noted, else GLFW's clock as the press is reported; none where it
// cannot tell.
std::optional<double> take_press_time();

// The double-click time the desktop sets for its programs (the XSETTINGS value
// Net/DoubleClickTime, as a desktop toolkit reads it); none where no settings manager runs or
// it sets none.
std::optional<std::chrono::milliseconds> desktop_double_click_time();
// The integer setting `name` in the bytes of an XSETTINGS property; none where it is not there
// or the bytes are not such a property.
std::optional<std::int32_t> xsettings_integer(std::span<const std::uint8_t> property, std::string_view name);

}  // namespace loader::app::host
