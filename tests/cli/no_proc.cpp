// Linked into a copy of the program that may not read any process's /proc entry, as in a sandbox
// that shares the data home: every look at a process fails with EACCES.
#include <cerrno>

#include "platform/process_identity.hpp"

namespace {
const bool blind = (loader::platform::fail_process_reads_with(EACCES), true);
}  // namespace
