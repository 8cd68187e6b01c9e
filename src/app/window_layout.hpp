// What items leave in a window's layout (where the next one goes, how far the content
// reaches) and the rectangles they are laid out in, taken and put back whole: a stretch of a
// window laid out as a window of its own, or copied in from an earlier frame, swaps it.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

namespace loader::app {

struct WindowLayout {
  ImVec2 cursor, cursor_prev_line, cursor_start, cursor_max, ideal_max, line_size, prev_line_size;
  float text_base = 0, prev_text_base = 0;
  ImVec1 indent, columns_offset, group_offset;
  float item_width = 0, wrap = 0;
  int nav_layers = 0;  // a whole word: layouts are compared as bytes, with no padding
  ImRect work, content;

  static WindowLayout of(const ImGuiWindow& w) {
    const ImGuiWindowTempData& dc = w.DC;
    WindowLayout l;
    l.cursor = dc.CursorPos;
    l.cursor_prev_line = dc.CursorPosPrevLine;
    l.cursor_start = dc.CursorStartPos;
    l.cursor_max = dc.CursorMaxPos;
    l.ideal_max = dc.IdealMaxPos;
    l.line_size = dc.CurrLineSize;
    l.prev_line_size = dc.PrevLineSize;
    l.text_base = dc.CurrLineTextBaseOffset;
    l.prev_text_base = dc.PrevLineTextBaseOffset;
    l.indent = dc.Indent;
    l.columns_offset = dc.ColumnsOffset;
    l.group_offset = dc.GroupOffset;
    l.item_width = dc.ItemWidth;
    l.wrap = dc.TextWrapPos;
    l.nav_layers = dc.NavLayersActiveMaskNext;
    l.work = w.WorkRect;
    l.content = w.ContentRegionRect;
    return l;
  }

  void apply_to(ImGuiWindow& w) const {
    ImGuiWindowTempData& dc = w.DC;
    dc.CursorPos = cursor;
    dc.CursorPosPrevLine = cursor_prev_line;
    dc.CursorStartPos = cursor_start;
    dc.CursorMaxPos = cursor_max;
    dc.IdealMaxPos = ideal_max;
    dc.CurrLineSize = line_size;
    dc.PrevLineSize = prev_line_size;
    dc.CurrLineTextBaseOffset = text_base;
    dc.PrevLineTextBaseOffset = prev_text_base;
    dc.Indent = indent;
    dc.ColumnsOffset = columns_offset;
    dc.GroupOffset = group_offset;
    dc.ItemWidth = item_width;
    dc.TextWrapPos = wrap;
    dc.NavLayersActiveMaskNext = static_cast<short>(nav_layers);
    w.WorkRect = work;
    w.ContentRegionRect = content;
  }
};
static_assert(sizeof(WindowLayout) == 120, "a window layout has no padding");

}  // namespace loader::app
