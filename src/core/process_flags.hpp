// The two process-wide flags of the launcher hand-over. The entry writes them before any
// other thread exists; the window's live sync swaps check_launcher_on_sync back to true.
#pragma once

#include <atomic>

namespace loader::core {

// False after a start with --live-managed, until the first live sync has used that.
inline std::atomic<bool> check_launcher_on_sync{true};
// Set by --live-managed --background: the window opens minimised and without focus.
inline std::atomic<bool> started_in_background{false};

}  // namespace loader::core
