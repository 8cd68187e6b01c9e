#pragma once

namespace loader::platform {

// Process-wide set-up before anything else runs: closed standard streams are held on /dev/null,
// SIGPIPE is ignored (a peer that closes a socket or pipe must give an error, not end the
// program) and the locale is UTF-8 aware.
void init_process();

// Ends the process at once, standard streams flushed first, without static destructors or exit
// handlers: for the window's end, once its jobs had their bound to stop. One still running past
// it would race the destruction of what it uses.
[[noreturn]] void end_process(int code);

// Gives the memory freed so far back to the system: after a step that held much and let it go,
// so that the next step's own does not come on top of pages no longer used.
void give_back_free_memory();

}  // namespace loader::platform
