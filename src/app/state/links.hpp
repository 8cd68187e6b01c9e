// Web pages and folders opened for the player. A web address is opened only when it begins
// with one of a few fixed secure prefixes; everything else is dropped without a word, since
// addresses also come from service replies.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/state/desktop.hpp"

namespace loader::app {

// The About page's links.
inline constexpr std::string_view VANTIDE_SOURCE_URL = "https://github.com/vantide/vantide";
inline constexpr std::string_view LICENCE_URL = "https://www.gnu.org/licenses/lgpl-3.0.html";

// Compared byte for byte, case-sensitively, against the start of an address.
inline constexpr std::array<std::string_view, 8> LINK_ALLOW_LIST = {
    "https://discord.com/oauth2/authorize?",
    "https://www.microsoft.com/",
    "https://microsoft.com/",
    "https://login.live.com/",
    "https://login.microsoftonline.com/",
    "https://aka.ms/",
    // No closing "/": the repository's own pages and anything continuing its name pass.
    VANTIDE_SOURCE_URL,
    "https://www.gnu.org/licenses/",
};

bool link_allowed(std::string_view address);

// Opens the address in the browser when the allow-list admits it; otherwise does nothing.
void open_link(Desktop& desktop, std::string_view address);

// Creates the folder with its missing parents and shows it in the file manager, only when it is
// a folder by then (else says why not); the path is made absolute first.
std::expected<void, std::string> open_folder(Desktop& desktop, const std::filesystem::path& folder);

class LauncherState;
// Both on a job of the window: looking for the opener's program, starting it and making the
// folder all touch the disk. A folder's opening is told at once, and its failure when it fails.
void open_link_on_job(LauncherState& state, std::string address);
void open_folder_on_job(LauncherState& state, std::filesystem::path folder);

}  // namespace loader::app
