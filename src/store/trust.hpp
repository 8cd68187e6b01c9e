// Only what the player alone can change: the data home and everything the launcher keeps in it,
// the programs it starts from there and a bundle beside the program must belong to the player
// (or to root) and be writable by no other user, or the launcher refuses, in these words. What
// the launcher makes itself always qualifies (its folders are at most 0755, its files 0644).
#pragma once

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/trust.hpp"

namespace loader::store {

// "/srv/z/versions belongs to another user (nobody, user id 65534, mode 0755)", "/srv/z/game is
// a link another user made (nobody, user id 65534)", or "other users may change /srv/z (owner
// alex, user id 1000, mode 0777)".
std::string distrust_fact(const platform::Distrust& distrust);

// The data home, every folder above it, every entry in it and in its versions folder (the lock
// and holder files aside: their opener answers for them; a link there is followed and walked in
// turn). A data home the
// player made but left open to others is refused like one another user made, never narrowed:
// while it was open, anyone may have put entries of their own in it. Nothing there yet: only
// the folders above it are looked at. The error says what is wrong and what to do.
std::expected<void, std::string> trust_data_home(const std::filesystem::path& home);

// A program about to be started, and the folders it is given (the game's folder, its logs),
// `subject` ("The game") naming it in the refusal: the folders the program lies in, the file
// itself, and each folder given. What is missing is left for the start to tell.
std::expected<void, std::string> trust_start(std::string_view subject, const std::filesystem::path& program,
                                             std::initializer_list<std::filesystem::path> folders = {});

// The `bundle` folder beside the program (install without a folder): the folder holding the
// program, the bundle folder and its manifest and signature.
std::expected<void, std::string> trust_shipped_bundle(const std::filesystem::path& bundle);

}  // namespace loader::store
