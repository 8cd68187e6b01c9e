// The Characters page: the account's roster as framed cards, the expanded card's turning
// statue, and the retirement confirmation above the list. Characters are made in the game;
// here they are selected, played, inspected and retired.
#pragma once

#include "app/drawing/paint.hpp"
#include "app/drawing/widgets.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/roster_view.hpp"

namespace loader::app {

// What the page draws with besides the roster: whether a game runs or starts, and how the
// turning statue's picture is uploaded.
struct CharactersPageInput {
  bool game_running = false;
  bool play_starting = false;
  PreviewUploader upload;
};

// Draws the page body in the page area and queues what its buttons ask for.
void show_characters_page(Ui& ui, const LauncherState& state, PageFields& fields, ActionList& actions,
                          Rect area, const PreviewUploader& upload);

// The page's body for a roster (the page and its tests).
void characters_page_body(Ui& ui, const RosterView& view, CharacterPageFields& fields,
                          const CharactersPageInput& input, ActionList& actions);

}  // namespace loader::app
