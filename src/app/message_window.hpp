// The window the launcher shows in place of its own when it will not open that one (a data
// home another user can change): one message, told to readers too, and a button that closes it.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "app/host/window_host.hpp"

namespace loader::app {

struct WindowMessage {
  std::string heading;  // "Revovavoviv cannot open"
  std::string text;     // the whole sentence, as standard error has it
};

// The message's application, for the host to run.
std::unique_ptr<host::Application> make_message_app(host::WindowHost& host, WindowMessage message);

// Shows the message until the player closes it (the button, Enter, Escape or the window's own
// close); an error with the host's text when no window can open.
std::expected<void, std::string> show_message_window(host::RendererKind renderer, WindowMessage message,
                                                     const host::RunHooks& hooks = {});

// For a start that cannot go on: the sentence goes to standard error and into a message window
// (REVOVAVOVIV_RENDERER's renderer), and once that has closed the process ends with status 1.
// Without a window to be had (no display) it says so and returns that status.
int tell_in_window(const std::string& text);

}  // namespace loader::app
