#include "core/progress.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.hpp"

namespace loader::core {

ProgressSink remapped_sink(ProgressSink inner, float a, float b) {
  return [inner = std::move(inner), a, b](std::string_view text, float f) { inner(text, a * f + b); };
}

MonotonicClock steady_clock_source() {
  return [] { return std::chrono::steady_clock::now(); };
}

ProgressReporter::ProgressReporter(ProgressSink sink, std::string label, std::uint64_t files_total,
                                   std::uint64_t bytes_total, MonotonicClock clock)
    : clock_(std::move(clock)),
      last_emit_(clock_()),
      sink_(std::move(sink)),
      label_(std::move(label)),
      files_total_(files_total),
      bytes_total_(bytes_total) {}

void ProgressReporter::emit_progress(bool force) {
  float files_fraction =
      static_cast<float>(files_done_) / static_cast<float>(files_total_ == 0 ? 1 : files_total_);
  float fraction = files_fraction;
  if (bytes_total_ != 0) {
    auto bytes_fraction =
        static_cast<float>(static_cast<double>(bytes_done_) / static_cast<double>(bytes_total_));
    fraction = 0.25f * files_fraction + 0.75f * bytes_fraction;
  }
  fraction = std::clamp(fraction, 0.0f, 1.0f);
  auto now = clock_();
  if (!force) {
    bool moved = fraction - last_fraction_ >= 0.01f;
    // A clock reading before the last emit counts as no time passed.
    bool waited = now > last_emit_ && now - last_emit_ >= std::chrono::milliseconds(100);
    if (!moved && !waited) return;
  }
  last_fraction_ = fraction;
  last_emit_ = now;
  if (!sink_) return;
  auto line = fmt::format("{} \u2014 {} / {} files \u00b7 {} / {}", label_, files_done_, files_total_,
                          size_text(bytes_done_), size_text(bytes_total_));
  sink_(line, fraction);
}

}  // namespace loader::core
