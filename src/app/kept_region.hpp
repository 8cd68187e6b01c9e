// A stretch of a window laid out and painted just as in the frame before is copied in again
// instead of being built: its drawing (handed to the renderer as it was kept), its
// screen-reader nodes and what it leaves in the window's layout. Most of a page does not
// change from frame to frame, but its widgets cost a lookup, a hit test and a fade each; a
// kept region costs one comparison of its key.
//
// A region is copied only while nothing could make it come out differently: its key (every
// value its contents are drawn from, given by the caller) and its place are unchanged, the
// pointer is away from it, no widget anywhere is held, edited or reached by the keyboard, no
// popup is open, and its last live pass had every fade at rest. Otherwise its body runs as
// usual, and is kept when that pass qualifies. A region inside one being kept runs live.
//
// A copied stretch is drawn over whatever its window draws after it, so a region must not
// overlap what follows it in its window (a page's regions lie beside its live parts). A
// region made `below` is drawn under all its window draws instead (a backdrop with live drawing
// over it); it is copied only while it is the first thing its window draws.
//
//   KeptRegion region(ui, region_id("detail-strip"), key);
//   if (region.live()) { ... widgets ... }
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/paint.hpp"
#include "app/widgets.hpp"

namespace loader::app {

// The values a region's contents are drawn from, as bytes. Built every frame for every
// region, so it holds its bytes in place up to a size most keys stay under.
class RegionKey : public KeyBytes<RegionKey> {
 public:
  std::string_view bytes() const {
    return spilled_.empty() ? std::string_view(inline_.data(), size_) : std::string_view(spilled_);
  }

 private:
  friend class KeyBytes<RegionKey>;
  void put(const void* p, std::size_t n) {
    if (n == 0) return;  // an empty text may have no storage at all
    if (spilled_.empty() && size_ + n <= inline_.size()) {
      std::memcpy(inline_.data() + size_, p, n);
      size_ += n;
      return;
    }
    if (spilled_.empty()) spilled_.assign(inline_.data(), size_);
    spilled_.append(static_cast<const char*>(p), n);
  }
  std::array<char, 1024> inline_;  // a row of four tiles with their ids
  std::size_t size_ = 0;
  std::string spilled_;
};

// A region's identity from its name, worked out while compiling.
consteval std::uint32_t region_id(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h | 0x80000000u;  // apart from the small counts of looped regions
}

// Whether stretches may be copied at all on this thread (they may unless turned off): off,
// every region draws live, which is what a copied one must match.
void keep_regions(bool on);

// A copied stretch as the current context's last frame handed it to the renderer: a draw list
// of its own right after its window's list (or right before it), though made at a point
// within that list.
struct SplicedStretch {
  const ImDrawList* window;
  const ImDrawList* stretch;
  int indices;  // how many indices the window's list held when the stretch was made
  bool below;   // drawn before the window's list rather than after it
};
std::vector<SplicedStretch> spliced_stretches();

struct RegionKind {
  bool below = false;     // drawn under all its window draws rather than over it
  bool painting = false;  // only paints: the pointer over it changes nothing
};

class KeptRegion {
 public:
  // `id` tells the window's regions apart: `region_id("name")`, or a count for regions made
  // in a loop.
  KeptRegion(Ui& ui, std::uint32_t id, const RegionKey& key, RegionKind kind = {});
  KeptRegion(const KeptRegion&) = delete;
  KeptRegion& operator=(const KeptRegion&) = delete;
  ~KeptRegion();
  // True when the body must run; false when the region was copied in.
  bool live() const { return live_; }

  struct Record;

 private:
  Ui& ui_;
  Record* record_ = nullptr;
  bool live_ = true;
  bool may_keep_ = false;
  bool painting_ = false;
  // Where the window's draw list, screen-reader record and fades stood when the body began.
  int commands_ = 0, vertices_ = 0, indices_ = 0, index_start_ = 0;
  int children_ = 0;
  std::size_t nodes_ = 0;
  std::uint64_t motion_ = 0;
};

}  // namespace loader::app
