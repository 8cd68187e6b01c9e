// A stretch of a window laid out and painted just as in the frame before is copied in again
// instead of being built: its drawing, its screen-reader nodes and what it leaves in the
// window's layout. Most of a page does not change from frame to frame, but its widgets cost
// a lookup, a hit test and a fade each; a kept region costs one comparison of its key.
//
// A region is copied only while nothing could make it come out differently: its key (every
// value its contents are drawn from, given by the caller) and its place are unchanged, the
// pointer is away from it, no widget anywhere is held, edited or reached by the keyboard, no
// popup is open, and its last live pass had every fade at rest. Otherwise its body runs as
// usual, and is kept when that pass qualifies.
//
//   KeptRegion region(ui, "detail-strip", key);
//   if (region.live()) { ... widgets ... }
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/widgets.hpp"

namespace loader::app {

// The values a region's contents are drawn from, as bytes.
class RegionKey {
 public:
  template <typename T>
  RegionKey& add(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes_.append(reinterpret_cast<const char*>(&v), sizeof v);
    return *this;
  }
  RegionKey& add_text(std::string_view text) {
    add(text.size());
    bytes_.append(text);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Whether stretches may be copied at all on this thread (they may unless turned off): off,
// every region draws live, which is what a copied one must match.
void keep_regions(bool on);

class KeptRegion {
 public:
  KeptRegion(Ui& ui, std::string_view name, const RegionKey& key);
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
  // Where the window's draw list, screen-reader record and fades stood when the body began.
  int commands_ = 0, vertices_ = 0, indices_ = 0, index_start_ = 0;
  int children_ = 0;
  std::size_t nodes_ = 0;
  std::uint64_t motion_ = 0;
};

}  // namespace loader::app
