// The Characters page: the account's roster as framed cards, the expanded card's turning
// statue, and the retirement confirmation above the list. Characters are made in the game;
// here they are selected, played, inspected and retired.
#pragma once

#include "app/drawing/paint.hpp"
#include "app/drawing/widgets.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/roster_view.hpp"

namespace loader::app {

// Draws the page body in the page area and queues its play requests on the state's actions.
void show_characters_page(Ui& ui, LauncherState& state, Rect area);

// The page inside a rectangle, for a roster view of its own (the page and its tests).
struct CharactersPageInput {
  bool game_running = false;
  bool play_starting = false;
  std::filesystem::path home;
  std::uint64_t now_ms = 0;  // the wall clock, Unix milliseconds
  PreviewUploader upload;
};
void characters_page_body(Ui& ui, RosterView& view, const CharactersPageInput& input,
                          std::vector<Action>& actions);

}  // namespace loader::app
