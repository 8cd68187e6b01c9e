#include "app/kept_region.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "app/accessibility.hpp"
#include "app/host/byte_hash.hpp"
#include "app/host/fonts.hpp"
#include "app/window_layout.hpp"

namespace loader::app {

namespace {

// Nothing outside the region's own values can change how it comes out: no widget is held,
// typed into or reached by the keyboard, and no popup or drag is under way.
bool quiet(const ImGuiContext& g) {
  return g.ActiveId == 0 && g.ActiveIdPreviousFrame == 0 && !g.NavAnyRequest && g.NavDisableHighlight &&
         g.NavActivateId == 0 && g.NavWindowingTarget == nullptr && g.OpenPopupStack.Size == 0 &&
         !g.DragDropActive && g.NextItemData.Flags == 0;
}

bool pointer_over(const ImGuiContext& g, const ImRect& r) {
  if (!ImGui::IsMousePosValid(&g.IO.MousePos)) return false;
  ImRect near = r;
  near.Expand(4);
  return near.Contains(g.IO.MousePos);
}

bool operator_eq(const ImVec4& a, const ImVec4& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Everything of the window and the toolkit a region's widgets read besides the caller's
// values. Compared as bytes: made from zeroed storage so that padding compares equal.
struct Surroundings {
  WindowLayout before;  // also the window's work and content rectangles
  ImVec2 pos, scroll;
  ImRect clip;
  float font_scale;
  ImGuiID id_top;
  ImDrawListFlags list_flags;
  float fringe;
  ImVec4 header_clip;
  ImTextureID header_texture;
  ImVec2 white_pixel;
  const ImFont* font;
  float font_size, font_base_size;
  ImGuiItemFlags item_flags;
  ImTextureID atlas;
  std::uint64_t generation;
  // The style as the frame began, then what pushing changes within it: every size and
  // spacing as it is now, and the colours pushed so far with their current values.
  std::uint64_t style;
  std::array<unsigned char, offsetof(ImGuiStyle, Colors)> style_sizes;
  std::uint64_t pushed_colours;
};
static_assert(std::is_trivially_copyable_v<Surroundings>);

// Which style a context has: counted up whenever it differs from the one it had, and looked
// at once a frame (a theme can change any of its colours); what is pushed within the frame is
// looked at by every region.
std::uint64_t style_generation(const ImGuiContext& g) {
  struct Seen {
    const ImGuiContext* context = nullptr;
    int frame = -1;
    ImGuiStyle style;
    std::uint64_t generation = 0;
  };
  thread_local std::vector<Seen> seen;
  thread_local std::uint64_t generations = 0;
  auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.context == &g; });
  if (it == seen.end()) {
    // Contexts of a thread are few; those long gone are forgotten wholesale.
    if (seen.size() >= 16) seen.clear();
    seen.push_back({&g, g.FrameCount, g.Style, ++generations});
    return seen.back().generation;
  }
  if (it->frame != g.FrameCount) {
    it->frame = g.FrameCount;
    if (std::memcmp(&it->style, &g.Style, sizeof g.Style) != 0) {
      it->style = g.Style;
      it->generation = ++generations;
    }
  }
  return it->generation;
}

void surroundings(Surroundings& out, Ui& ui, const ImGuiContext& g, const ImGuiWindow& w) {
  std::memset(static_cast<void*>(&out), 0, sizeof out);
  out.before = WindowLayout::of(w);
  out.pos = w.Pos;
  out.scroll = w.Scroll;
  out.clip = w.ClipRect;
  out.font_scale = w.FontWindowScale;
  out.id_top = w.IDStack.back();
  const ImDrawList& list = *w.DrawList;
  out.list_flags = list.Flags;
  out.fringe = list._FringeScale;
  out.header_clip = list._CmdHeader.ClipRect;
  out.header_texture = list._CmdHeader.TextureId;
  out.white_pixel = list._Data->TexUvWhitePixel;
  out.font = g.Font;
  out.font_size = g.FontSize;
  out.font_base_size = g.FontBaseSize;
  out.item_flags = g.CurrentItemFlags;
  out.atlas = g.IO.Fonts->TexID;
  out.generation = ui.fonts.generation();
  out.style = style_generation(g);
  std::memcpy(out.style_sizes.data(), &g.Style, out.style_sizes.size());
  host::ByteHasher pushed;
  for (const ImGuiColorMod& c : g.ColorStack) {
    pushed.value(c.Col);
    pushed.value(g.Style.Colors[c.Col]);
  }
  out.pushed_colours = pushed.get();
}

}  // namespace

struct KeptRegion::Record {
  const ImGuiContext* context = nullptr;
  ImGuiID window = 0;
  std::uint32_t id = 0;
  std::string key;
  Surroundings around;
  bool kept = false;     // what follows holds a pass under `key`
  bool settled = false;  // the last pass was copied in, or kept with every fade at rest
  int last_frame = -1;
  ImRect area;
  WindowLayout after;
  ImGuiLastItemData last_item;
  // The pass's drawing as a list of its own, counted from its first vertex and index. Shared
  // with the draw data it was last handed to the renderer in, so a new pass never writes over
  // a list the renderer may still be reading.
  std::shared_ptr<ImDrawList> drawing;
  std::vector<a11y::Node> nodes;
};

namespace {

// Under a digest of their context, window and identity, checked in full on a hit. A frame
// asks for a few dozen at most: one pass over the digests finds them.
thread_local std::vector<std::uint64_t> digests;
thread_local std::vector<std::unique_ptr<KeptRegion::Record>> records;
thread_local bool keeping = true;
// Regions open on this thread: their records must stay where they are until they close.
thread_local int open_regions = 0;
// Regions whose live pass is being recorded: a region inside one is drawn in place, live, since
// a stretch handed to the renderer apart would be missing from the record.
thread_local int recording = 0;

KeptRegion::Record& record_for(const ImGuiContext* context, ImGuiID window, std::uint32_t id) {
  host::ByteHasher h;
  h.value(context);
  h.value(window);
  h.value(id);
  const std::uint64_t digest = h.get();
  for (std::size_t i = 0; i < digests.size(); ++i)
    if (digests[i] == digest) {
      KeptRegion::Record& r = *records[i];
      if (r.context == context && r.window == window && r.id == id) return r;
    }
  // Records of contexts long gone are dropped wholesale.
  if (records.size() >= 256 && open_regions == 0) {
    digests.clear();
    records.clear();
  }
  auto r = std::make_unique<KeptRegion::Record>();
  r->context = context;
  r->window = window;
  r->id = id;
  digests.push_back(digest);
  records.push_back(std::move(r));
  return *records.back();
}

// Kept stretches are not copied into their window's draw list: each goes to the renderer as
// a list of its own, right after its window's list and before the window's children. So a
// stretch is drawn over whatever its window draws after it, which must not overlap it (a page's
// stretches lie side by side with its live parts). Each context has one of these, held by its
// hooks and freed with it.
struct Splices {
  struct Pending {
    ImDrawList* window;
    std::shared_ptr<ImDrawList> stretch;
    int indices;  // how far the window's list had come
    bool below;
  };
  int frame = -1;
  std::vector<Pending> pending;  // this frame's, in the order they were made
  std::vector<ImDrawList*> lists;
  // The stretches of the draw data handed out last, kept alive while it may be drawn.
  std::vector<std::shared_ptr<ImDrawList>> shown;
  std::vector<SplicedStretch> told;
};

constexpr ImGuiID HOOK_OWNER = 0x4B455054;  // "KEPT"

// Copies a stretch onto the end of `list`. False when it cannot be (too many vertices for the
// list's index width).
bool copy_into(ImDrawList* list, const ImDrawList& stretch) {
  const auto n = static_cast<unsigned>(stretch.VtxBuffer.Size);
  if (sizeof(ImDrawIdx) == 2 && list->_VtxCurrentIdx + n >= (1u << 16) &&
      (list->Flags & ImDrawListFlags_AllowVtxOffset) == 0)
    return false;
  const ImVec4 clip = list->_CmdHeader.ClipRect;
  const ImTextureID texture = list->_CmdHeader.TextureId;
  auto set_header = [list](const ImVec4& c, ImTextureID t) {
    if (!operator_eq(list->_CmdHeader.ClipRect, c)) {
      list->_CmdHeader.ClipRect = c;
      list->_OnChangedClipRect();
    }
    if (list->_CmdHeader.TextureId != t) {
      list->_CmdHeader.TextureId = t;
      list->_OnChangedTextureID();
    }
  };
  bool first = true;
  unsigned base = 0;
  for (const ImDrawCmd& cmd : stretch.CmdBuffer) {
    set_header(cmd.ClipRect, cmd.TextureId);
    list->PrimReserve(int(cmd.ElemCount), first ? static_cast<int>(n) : 0);
    if (first) {
      base = list->_VtxCurrentIdx;
      std::memcpy(list->_VtxWritePtr, stretch.VtxBuffer.Data, n * sizeof(ImDrawVert));
      list->_VtxWritePtr += n;
      list->_VtxCurrentIdx += n;
      first = false;
    }
    copy_rebased(list->_IdxWritePtr, stretch.IdxBuffer.Data + cmd.IdxOffset, cmd.ElemCount, base);
    list->_IdxWritePtr += cmd.ElemCount;
  }
  set_header(clip, texture);
  return true;
}

Splices* splices_if_any(ImGuiContext& g) {
  for (const ImGuiContextHook& h : g.Hooks)
    if (h.Owner == HOOK_OWNER && h.Type == ImGuiContextHookType_RenderPost)
      return static_cast<Splices*>(h.UserData);
  return nullptr;
}

// A window that drew nothing of its own would have no list in the draw data to follow: its
// stretches are copied into it instead, where they are all it draws.
void before_render(ImGuiContext* g, ImGuiContextHook* hook) {
  auto& s = *static_cast<Splices*>(hook->UserData);
  if (s.frame != g->FrameCount) return;
  thread_local std::vector<ImDrawList*> empty;
  empty.clear();
  for (const Splices::Pending& p : s.pending)
    if (p.window->IdxBuffer.Size == 0 && std::find(empty.begin(), empty.end(), p.window) == empty.end())
      empty.push_back(p.window);
  // In the order they were made: with nothing else in the list, that is where each was made.
  for (Splices::Pending& p : s.pending)
    if (std::find(empty.begin(), empty.end(), p.window) != empty.end() && copy_into(p.window, *p.stretch))
      p.stretch.reset();
}

void after_render(ImGuiContext* g, ImGuiContextHook* hook) {
  auto& s = *static_cast<Splices*>(hook->UserData);
  s.shown.clear();
  s.told.clear();
  if (s.frame != g->FrameCount || s.pending.empty()) {
    s.pending.clear();
    return;
  }
  ImDrawData& data = g->Viewports[0]->DrawDataP;
  if (!data.Valid) {
    s.pending.clear();
    return;
  }
  // Told in the order they were made.
  for (const Splices::Pending& p : s.pending)
    if (p.stretch && p.stretch->IdxBuffer.Size > 0 &&
        std::find(data.CmdLists, data.CmdLists + data.CmdListsCount, p.window) !=
            data.CmdLists + data.CmdListsCount)
      s.told.push_back({p.window, p.stretch.get(), p.indices, p.below});
  s.lists.clear();
  for (int l = 0; l < data.CmdListsCount; ++l) {
    ImDrawList* list = data.CmdLists[l];
    auto put = [&](bool below) {
      for (Splices::Pending& p : s.pending) {
        if (p.window != list || p.below != below || !p.stretch || p.stretch->IdxBuffer.Size == 0) continue;
        s.lists.push_back(p.stretch.get());
        data.TotalVtxCount += p.stretch->VtxBuffer.Size;
        data.TotalIdxCount += p.stretch->IdxBuffer.Size;
        g->IO.MetricsRenderVertices += p.stretch->VtxBuffer.Size;
        g->IO.MetricsRenderIndices += p.stretch->IdxBuffer.Size;
        s.shown.push_back(std::move(p.stretch));
      }
    };
    put(true);
    s.lists.push_back(list);
    put(false);
  }
  // A stretch whose window is not drawn this frame is not drawn either.
  s.pending.clear();
  data.CmdLists = s.lists.data();
  data.CmdListsCount = static_cast<int>(s.lists.size());
}

Splices& splices_of(ImGuiContext& g) {
  if (Splices* s = splices_if_any(g)) return *s;
  auto* s = new Splices;
  ImGuiContextHook hook;
  hook.Owner = HOOK_OWNER;
  hook.UserData = s;
  hook.Type = ImGuiContextHookType_RenderPre;
  hook.Callback = before_render;
  ImGui::AddContextHook(&g, &hook);
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Callback = [](ImGuiContext*, ImGuiContextHook* h) { delete static_cast<Splices*>(h->UserData); };
  ImGui::AddContextHook(&g, &hook);
  // Looked for last: added last, so the others are in place once it is found.
  hook.Type = ImGuiContextHookType_RenderPost;
  hook.Callback = after_render;
  ImGui::AddContextHook(&g, &hook);
  return *s;
}

void splice(ImGuiContext& g, ImGuiWindow& w, std::shared_ptr<ImDrawList> list, bool below) {
  Splices& s = splices_of(g);
  if (s.frame != g.FrameCount) {
    s.pending.clear();
    s.frame = g.FrameCount;
  }
  s.pending.push_back({w.DrawList, std::move(list), w.DrawList->IdxBuffer.Size, below});
}

// Hands the kept pass to the renderer after the window's list and puts back what it left in
// the window's layout.
void replay(KeptRegion::Record& r, ImGuiContext& g, ImGuiWindow& w, bool below) {
  splice(g, w, r.drawing, below);
  r.after.apply_to(w);
  g.LastItemData = r.last_item;
  for (const a11y::Node& node : r.nodes) a11y::add(node);
}

}  // namespace

void keep_regions(bool on) {
  keeping = on;
}

std::vector<SplicedStretch> spliced_stretches() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  const Splices* s = g != nullptr ? splices_if_any(*g) : nullptr;
  return s != nullptr ? s->told : std::vector<SplicedStretch>();
}

KeptRegion::KeptRegion(Ui& ui, std::uint32_t id, const RegionKey& key, RegionKind kind)
    : ui_(ui), painting_(kind.painting) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* w = g.CurrentWindow;
  if (w == nullptr || w->SkipItems || !keeping || recording > 0) return;
  Record& r = record_for(&g, w->ID, id);
  record_ = &r;
  ++open_regions;
  const bool follows = r.last_frame == g.FrameCount - 1;
  r.last_frame = g.FrameCount;
  ImDrawList* list = w->DrawList;
  // Drawn before its window's list, a region below must be the first its window draws: then
  // it lies under the same as it would in place.
  if (!quiet(g) || list->_Splitter._Count > 1 || list->CmdBuffer.Size == 0 ||
      (kind.below && list->IdxBuffer.Size > 0)) {
    r.settled = false;
    return;
  }
  Surroundings around;
  surroundings(around, ui, g, *w);
  const bool same = r.kept && r.key == key.bytes() && std::memcmp(&r.around, &around, sizeof around) == 0;
  // A fade left moving in the frame before goes on in the live pass.
  const bool pointed_at = !painting_ && pointer_over(g, r.area);
  if (same && (r.settled || !follows) && !pointed_at) {
    replay(r, g, *w, kind.below);
    // The one thing of a painting the pointer decides: whether it lies over its last item.
    if (painting_) {
      ImGuiLastItemData& last = g.LastItemData;
      last.StatusFlags &= ~ImGuiItemStatusFlags_HoveredRect;
      if (ImGui::IsMouseHoveringRect(last.Rect.Min, last.Rect.Max))
        last.StatusFlags |= ImGuiItemStatusFlags_HoveredRect;
    }
    r.settled = true;
    live_ = false;
    return;
  }
  // Unchanged but under the pointer: this pass would not be kept either, and what is kept
  // stays good for when the pointer leaves and every fade has come to rest.
  if (same && pointed_at) {
    r.settled = false;
    return;
  }
  if (!same) {
    r.key = key.bytes();
    r.around = around;
  }
  r.kept = false;
  const ImDrawCmd& open = list->CmdBuffer.back();
  if (open.UserCallback != nullptr || open.IdxOffset + open.ElemCount != unsigned(list->IdxBuffer.Size)) {
    r.settled = false;
    return;
  }
  may_keep_ = true;
  ++recording;
  commands_ = list->CmdBuffer.Size;
  vertices_ = list->VtxBuffer.Size;
  indices_ = list->IdxBuffer.Size;
  index_start_ = indices_;
  children_ = w->DC.ChildWindows.Size;
  nodes_ = a11y::mark();
  motion_ = ui.animations.motion();
}

KeptRegion::~KeptRegion() {
  if (record_ != nullptr) --open_regions;
  if (may_keep_) --recording;
  if (!live_ || record_ == nullptr) return;
  Record& r = *record_;
  r.settled = false;
  if (!may_keep_) return;
  ImGuiContext& g = *GImGui;
  ImGuiWindow& w = *g.CurrentWindow;
  ImDrawList* list = w.DrawList;
  // A child window paints into a list of its own, which is not kept.
  if (!quiet(g) || ui_.animations.motion() != motion_ || list->_Splitter._Count > 1 ||
      w.DC.ChildWindows.Size != children_)
    return;
  // The open command at the start may have been folded into the one before it.
  int first = std::max(0, commands_ - 2);
  if (first >= list->CmdBuffer.Size || list->CmdBuffer[first].IdxOffset > unsigned(index_start_)) return;
  const int vertex_count = list->VtxBuffer.Size - vertices_;
  if (vertex_count >= (1 << 16) && sizeof(ImDrawIdx) == 2) return;
  // Where the region lies: all it painted and every item a reader was told of.
  const std::span<const a11y::Node> told = a11y::frame_nodes();
  ImRect area(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
  for (int v = vertices_; v < list->VtxBuffer.Size; ++v) area.Add(list->VtxBuffer[v].pos);
  for (std::size_t k = nodes_; k < told.size(); ++k)
    area.Add(ImRect(ImVec2(told[k].rect.min.x, told[k].rect.min.y),
                    ImVec2(told[k].rect.max.x, told[k].rect.max.y)));
  if (area.Min.x > area.Max.x) area = ImRect(w.DC.CursorPos, w.DC.CursorPos);
  if (!painting_ && pointer_over(g, area)) return;
  if (!r.drawing || r.drawing.use_count() > 1) r.drawing = std::make_shared<ImDrawList>(nullptr);
  ImDrawList& d = *r.drawing;
  d.VtxBuffer.resize(vertex_count);
  std::memcpy(d.VtxBuffer.Data, list->VtxBuffer.Data + vertices_,
              std::size_t(vertex_count) * sizeof(ImDrawVert));
  d.IdxBuffer.resize(0);
  d.CmdBuffer.resize(0);
  for (int c = first; c < list->CmdBuffer.Size; ++c) {
    const ImDrawCmd& cmd = list->CmdBuffer[c];
    const unsigned from = std::max(cmd.IdxOffset, unsigned(index_start_));
    const unsigned to = cmd.IdxOffset + cmd.ElemCount;
    if (to <= from) continue;
    if (cmd.UserCallback != nullptr) return;
    for (unsigned i = from; i < to; ++i) {
      const long v = long(cmd.VtxOffset) + long(list->IdxBuffer[int(i)]) - vertices_;
      if (v < 0 || v >= vertex_count) return;
      d.IdxBuffer.push_back(static_cast<ImDrawIdx>(v));
    }
    if (!d.CmdBuffer.empty() && operator_eq(d.CmdBuffer.back().ClipRect, cmd.ClipRect) &&
        d.CmdBuffer.back().TextureId == cmd.TextureId) {
      d.CmdBuffer.back().ElemCount += to - from;
    } else {
      ImDrawCmd own;
      own.ClipRect = cmd.ClipRect;
      own.TextureId = cmd.TextureId;
      own.IdxOffset = static_cast<unsigned>(d.IdxBuffer.Size) - (to - from);
      own.ElemCount = to - from;
      d.CmdBuffer.push_back(own);
    }
  }
  r.area = area;
  r.nodes.assign(told.begin() + static_cast<std::ptrdiff_t>(std::min(nodes_, told.size())), told.end());
  r.after = WindowLayout::of(w);
  r.last_item = g.LastItemData;
  r.kept = true;
  r.settled = true;
}

}  // namespace loader::app
