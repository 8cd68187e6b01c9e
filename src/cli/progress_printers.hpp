// Console progress printers handed to long operations; each call prints at most one line.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/progress.hpp"
#include "store/data_lock.hpp"

namespace loader::cli {

// The prepare printer's state: the last line printed.
struct PreparePrinterState {
  std::string last;
};
// The line to print for this call, or none when it repeats the last one.
std::optional<std::string> prepare_progress_line(PreparePrinterState& state, std::string_view text,
                                                 float fraction);
// A fresh printer: the text alone for a NaN fraction, else "{text} {percent}%"; repeats are skipped.
core::ProgressSink print_prepare_progress();

// The download printer's state: the last percentage printed (none yet: UINT32_MAX).
struct PercentPrinterState {
  std::uint32_t last = UINT32_MAX;
};
// "Downloading {p}%" when p, the whole percentage, is a multiple of 10 not printed last.
std::optional<std::string> download_percent_line(PercentPrinterState& state, float fraction);
std::function<void(float)> print_download_percent();

// "{percent}% {text}" with the percentage rounded to a whole number; every call prints.
std::string live_sync_progress_line(std::string_view text, float fraction);
core::ProgressSink print_live_sync_progress();

// Prints what a lock tells (a wait, a file system without locks) as a line on standard error.
store::LockWaitNotice print_lock_notice();

// Takes the data home's lock for a command that changes it; while another process holds it,
// says so once on standard error and waits. A lock that cannot be taken is the command's
// failure, told before anything else: the sentence names the lock file and the system's reason.
// On a file system without locks it says so once and goes on.
std::expected<store::DataLock, std::string> hold_data_lock(const std::filesystem::path& home);

}  // namespace loader::cli
