// Linked into a copy of the program that runs as on a file system without locks (a network file
// system without a lock manager): every lock it asks for fails with ENOLCK.
#include <cerrno>

#include "platform/lock_file.hpp"

namespace {
const bool no_locks = (loader::platform::fail_locks_with(ENOLCK), true);
}  // namespace
