/*
 * Sets ImGui's style for the window in one call to apply_theme: every colour the theme uses,
 * corner radii, border widths, spacing and anti-aliasing. The helpers above it turn 0–255 channel
 * values into ImGui's float colours, and undo the premultiplication of the theme's premultiplied
 * values so that ImGui's straight-alpha blending shows them as meant.
 */
#include "app/drawing/theme.hpp"

#include <imgui.h>

#include <cmath>

namespace loader::app {

namespace {

ImVec4 rgba(int r, int g, int b, int a = 255) {
  // Each channel is divided by 255; alpha defaults to fully opaque.
  return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
}

// The theme's colours are given premultiplied; ImGui blends straight alpha.
ImVec4 premultiplied(int r, int g, int b, int a) {
  // Guards the division by alpha below: a fully transparent colour becomes all zero.
  if (a == 0) return ImVec4(0, 0, 0, 0);
  // Dividing a premultiplied channel by its alpha restores the straight colour: white_alpha(26)
  // gives (26/26, 26/26, 26/26) = white, at alpha 26/255 ≈ 0.10.
  return ImVec4(r / float(a), g / float(a), b / float(a), a / 255.0f);
}

// Amber #F2B35A scaled in all four channels, rounded as trunc(c * k + 0.5).
ImVec4 amber_times(float k) {
  // For k = 0.3: red 242 × 0.3 + 0.5 = 73.1 → 73, and alpha 255 × 0.3 + 0.5 = 77.0 → 77. Red then
  // unpremultiplies to 73/77 ≈ 0.95, so the hue stays amber while the alpha drops.
  auto s = [k](int c) { return int(std::trunc(c * k + 0.5f)); };
  return premultiplied(s(0xF2), s(0xB3), s(0x5A), s(255));
}

// Every call yields full white after unpremultiplying; only the opacity, a/255, changes.
ImVec4 white_alpha(int a) {
  return premultiplied(a, a, a, a);
}

}  // namespace

void apply_theme(ImGuiStyle& style) {
  const ImVec4 cream = rgba(0xF6, 0xE9, 0xCF);
  const ImVec4 amber = rgba(0xF2, 0xB3, 0x5A);
  // Indexed by ImGuiCol_ values; any slot not set below keeps whatever the style already held.
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = cream;
  c[ImGuiCol_TextDisabled] = premultiplied(148, 140, 124, 153);
  c[ImGuiCol_WindowBg] = rgba(0x0D, 0x10, 0x20);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = rgba(0x0D, 0x10, 0x20);
  c[ImGuiCol_Border] = white_alpha(26);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = white_alpha(26);
  c[ImGuiCol_FrameBgHovered] = white_alpha(41);
  c[ImGuiCol_FrameBgActive] = amber_times(0.3f);
  c[ImGuiCol_TitleBg] = rgba(0x07, 0x08, 0x12);
  c[ImGuiCol_TitleBgActive] = rgba(0x07, 0x08, 0x12);
  c[ImGuiCol_TitleBgCollapsed] = rgba(0x07, 0x08, 0x12);
  c[ImGuiCol_MenuBarBg] = rgba(0x07, 0x08, 0x12);
  c[ImGuiCol_ScrollbarBg] = white_alpha(8);
  c[ImGuiCol_ScrollbarGrab] = white_alpha(26);
  c[ImGuiCol_ScrollbarGrabHovered] = white_alpha(41);
  c[ImGuiCol_ScrollbarGrabActive] = amber;
  c[ImGuiCol_CheckMark] = amber;
  c[ImGuiCol_SliderGrab] = amber_times(0.7f);
  c[ImGuiCol_SliderGrabActive] = amber;
  c[ImGuiCol_Button] = white_alpha(26);
  c[ImGuiCol_ButtonHovered] = white_alpha(41);
  c[ImGuiCol_ButtonActive] = amber;
  c[ImGuiCol_Header] = amber_times(0.35f);
  c[ImGuiCol_HeaderHovered] = white_alpha(28);
  c[ImGuiCol_HeaderActive] = amber_times(0.3f);
  c[ImGuiCol_Separator] = white_alpha(20);
  c[ImGuiCol_SeparatorHovered] = amber_times(0.7f);
  c[ImGuiCol_SeparatorActive] = amber;
  c[ImGuiCol_ResizeGrip] = white_alpha(15);
  c[ImGuiCol_ResizeGripHovered] = amber_times(0.7f);
  c[ImGuiCol_ResizeGripActive] = amber;
  c[ImGuiCol_Tab] = white_alpha(15);
  c[ImGuiCol_TabHovered] = white_alpha(41);
  c[ImGuiCol_TabActive] = amber_times(0.35f);
  c[ImGuiCol_TabUnfocused] = white_alpha(15);
  c[ImGuiCol_TabUnfocusedActive] = amber_times(0.3f);
  c[ImGuiCol_TableHeaderBg] = rgba(0x1B, 0x1B, 0x1B);
  c[ImGuiCol_TableBorderStrong] = white_alpha(26);
  c[ImGuiCol_TableBorderLight] = white_alpha(20);
  c[ImGuiCol_TableRowBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_TableRowBgAlt] = white_alpha(8);
  c[ImGuiCol_TextSelectedBg] = amber_times(0.35f);
  c[ImGuiCol_DragDropTarget] = amber;
  // The progress bar fills in the theme's amber, as the Play button's own bar does.
  c[ImGuiCol_PlotHistogram] = amber;
  c[ImGuiCol_PlotHistogramHovered] = amber;
  c[ImGuiCol_NavHighlight] = amber;
  c[ImGuiCol_NavWindowingHighlight] = amber;
  // Black at alpha 96/255 ≈ 0.38 dims what lies behind a modal or the window switcher.
  c[ImGuiCol_NavWindowingDimBg] = premultiplied(0, 0, 0, 96);
  c[ImGuiCol_ModalWindowDimBg] = premultiplied(0, 0, 0, 96);

  style.WindowRounding = 14;
  style.ChildRounding = 8;
  style.FrameRounding = 8;
  style.PopupRounding = 10;
  style.GrabRounding = 8;
  style.TabRounding = 8;
  style.ScrollbarRounding = 8;
  style.WindowBorderSize = 1;
  style.FrameBorderSize = 0;
  style.PopupBorderSize = 1;
  style.ItemSpacing = ImVec2(10, 8);
  style.ItemInnerSpacing = ImVec2(10, 8);
  style.FramePadding = ImVec2(14, 7);
  style.GrabMinSize = 12;
  // Disabled widgets are drawn at half their usual alpha.
  style.DisabledAlpha = 0.5f;
  style.AntiAliasedLines = true;
  style.AntiAliasedFill = true;
}

}  // namespace loader::app
