// The version card's Updates row: its line, its colour and its controls.
#pragma once

#include <string>

#include "app/drawing/paint.hpp"
#include "app/state/window_types.hpp"

namespace loader::app::pages {

struct UpdateLine {
  std::string text;
  Colour colour;
};
// `files_damaged`: the installed version's files failed their check, so it is not whole, newest
// or not.
UpdateLine update_line(const UpdateState& state, bool files_damaged = false);

enum class UpdateControls : std::uint8_t { ApplyAndNotes, Spinner, CheckNow };
struct UpdateRowLook {
  UpdateControls controls;
  bool apply_enabled = false;  // ApplyAndNotes
  bool check_enabled = false;  // CheckNow
};
// A check waits for no running game or job: while one is there "Check now" is greyed, as it
// would do nothing.
UpdateRowLook update_row_look(const UpdateState& state, bool busy, bool game_running);
// "Update automatically" and "Channel" are offered only when the build can update itself.
bool shows_update_options(const UpdateState& state);

}  // namespace loader::app::pages
