// The two process-wide flags of the launcher hand-over. The entry writes them before any
// other thread exists; the window's live sync swaps SELF_UPDATE_ALLOWED back to true.
#pragma once

#include <atomic>

namespace loader::core {

// False after a start with --live-managed, until the first live sync has used that.
inline std::atomic<bool> SELF_UPDATE_ALLOWED{true};
// Set by --live-managed --background: the window opens minimised and without focus.
inline std::atomic<bool> START_IN_BACKGROUND{false};

}  // namespace loader::core
