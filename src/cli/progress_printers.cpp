#include "cli/progress_printers.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "core/text.hpp"

namespace loader::cli {

namespace {

std::uint32_t whole_percent(float fraction) {
  const float p = fraction * 100.0f;
  if (!(p > 0.0f)) return 0;
  if (p >= 4294967295.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(p);
}

// The texts come from the preparer's output and the update servers as well as from us.
void print_line(const std::string& line) {
  write_out(stdout, core::terminal_safe(line) + "\n", Flush::Yes);
}

}  // namespace

std::optional<std::string> prepare_progress_line(PreparePrinterState& state, std::string_view text,
                                                 float fraction) {
  std::string line =
      std::isnan(fraction) ? std::string(text) : fmt::format("{} {}%", text, whole_percent(fraction));
  if (line == state.last) return std::nullopt;
  state.last = line;
  return line;
}

core::ProgressSink print_prepare_progress() {
  auto state = std::make_shared<PreparePrinterState>();
  return [state](std::string_view text, float fraction) {
    if (auto line = prepare_progress_line(*state, text, fraction)) print_line(*line);
  };
}

std::optional<std::string> download_percent_line(PercentPrinterState& state, float fraction) {
  const std::uint32_t p = whole_percent(fraction);
  if (p % 10 != 0 || p == state.last) return std::nullopt;
  state.last = p;
  return fmt::format("Downloading {}%", p);
}

std::function<void(float)> print_download_percent() {
  auto state = std::make_shared<PercentPrinterState>();
  return [state](float fraction) {
    if (auto line = download_percent_line(*state, fraction)) print_line(*line);
  };
}

std::string live_sync_progress_line(std::string_view text, float fraction) {
  const float p = fraction * 100.0f;
  if (std::isnan(p)) return fmt::format("NaN% {}", text);
  return fmt::format("{:.0f}% {}", p, text);
}

core::ProgressSink print_live_sync_progress() {
  return [](std::string_view text, float fraction) { print_line(live_sync_progress_line(text, fraction)); };
}

store::LockWaitNotice print_lock_notice() {
  return [](std::string_view text) { write_out(stderr, core::terminal_safe(text) + "\n", Flush::Yes); };
}

std::expected<store::DataLock, std::string> hold_data_lock(const std::filesystem::path& home) {
  auto lock = store::DataLock::take(home, print_lock_notice());
  if (!lock) return std::unexpected(lock.error().message());
  return std::move(*lock);
}

}  // namespace loader::cli
