#pragma once

namespace loader::platform {

// Process-wide set-up before anything else runs: closed standard streams are held on /dev/null,
// SIGPIPE is ignored (a peer that closes a socket or pipe must give an error, not end the
// program) and the locale is UTF-8 aware.
void init_process();

}  // namespace loader::platform
