// What a screen reader asks of a widget through the accessibility bridge: a click, the
// keyboard's place, or a change of a field's text. The bridge queues them; the frames that
// follow do each in turn.
#pragma once

#include <cstdint>
#include <string>

namespace loader::app::host {

// A change of a field's text, or of its selection, in characters of the text it is applied to.
struct TextEdit {
  enum class Kind : std::uint8_t { Replace, Insert, Delete, Select };
  Kind kind = Kind::Replace;
  // Insert: at `start` (-1: the end); Delete: from `start` to `end` (-1: the end); Select: the
  // characters from `start` to `end`, the caret at `end` (equal: only the caret moves).
  int start = 0, end = 0;
  std::string text = {};  // Replace: the whole new text; Insert: what goes in
  bool operator==(const TextEdit&) const = default;
};

// What a reader asked of the control `item` (the toolkit's id) of window `window`.
struct ReaderAction {
  enum class Kind : std::uint8_t { Click, Focus, Edit };
  Kind kind = Kind::Click;
  std::uint32_t item = 0, window = 0;
  TextEdit edit = {};  // Edit: a field's change, or a slider's new number as a Replace
};

}  // namespace loader::app::host
