// Only what the player alone can change: the data home and everything the launcher keeps in it,
// the programs it starts from there, the Vantide files they are prepared from and a bundle
// beside the program must pass the rule of platform/trust.hpp, or the launcher refuses, in these
// words. What the launcher makes itself always passes (its folders are at most 0755, its files
// 0644).
#pragma once

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/fd.hpp"
#include "platform/trust.hpp"

namespace loader::store {

// "/srv/z/versions belongs to another user (nobody, user id 65534, mode 0755)", "/srv/z/game is
// a link another user made (nobody, user id 65534)", "other users may change /srv/z (owner
// alex, user id 1000, mode 0777)", or "the sandbox or container this runs in hides who owns /srv
// (it shows as nobody, user id 65534, mode 0755)".
std::string distrust_fact(const platform::Distrust& distrust);

// The data home, every folder above it, every entry in it and in its versions folder (the lock
// and holder files aside: their opener answers for them; a link there is followed and walked in
// turn, and named when where it leads is refused). A data home the player made but left open to
// others is refused like one another user made, never narrowed: while it was open, anyone may
// have put entries of their own in it. Every open entry is named at once, with one command that
// closes them all. Nothing there yet: only the folders above it are looked at. The error says
// what is wrong and what to do; otherwise the data home as walked, held open (none when it is
// not there yet, or cannot be reached: what tries to use it tells that).
std::expected<std::optional<platform::TrustedEntry>, std::string> trust_data_home(
    const std::filesystem::path& home);

// A program about to be started, and the folders it is given (the game's folder, its logs),
// `subject` ("The game") naming it in the refusal: the folders the program lies in, the file
// itself, and each folder given. What is missing is left for the start to tell.
std::expected<void, std::string> trust_start(std::string_view subject, const std::filesystem::path& program,
                                             std::initializer_list<std::filesystem::path> folders = {});

// A program of a game bundle as it is about to start, held open and held against writers (a
// read lease where the file system gives one): it starts by its path only while that names this
// file and nothing has asked to write it (platform::ProcessCommand::program_fd), so a file put
// in its place, or written, after the check never runs. The folders it was checked with are held
// open too, in the order given: the game's working folder and log are taken from them.
struct CheckedProgram {
  platform::UniqueFd fd;
  std::filesystem::path path;
  std::vector<platform::TrustedEntry> folders{};
  bool leased = false;  // held against writers (platform::ProcessCommand::program_leased)
};
struct ProgramRefused {
  bool missing = false;  // no regular file there: the caller words it
  std::string text;      // otherwise the refusal
};
// trust_start's check of the program and `folders`; then the program is opened from the
// descriptor of the folder the walk reached, made executable through its own descriptor
// (manifests carry no modes), and its bytes are compared with the SHA-256 that the bundle's
// manifest, read from that same folder descriptor, lists for it. With `remembered` (a file in the
// data home, PROGRAM_DIGESTS_FILE) a file whose identity (inode, size, times) stands as it was when
// it was last read whole is not read again: the digest read then is remembered there.
std::expected<CheckedProgram, ProgramRefused> check_program(
    std::string_view subject, const std::filesystem::path& program,
    std::initializer_list<std::filesystem::path> folders = {}, const std::filesystem::path& remembered = {});

// Where a data home keeps its programs' remembered digests.
inline constexpr std::string_view PROGRAM_DIGESTS_FILE = "program-digests";

// A checked program's start that failed, in words: held for writing since its check, or its path
// naming another file now, each with the way on; otherwise "{subject} could not start: {why}".
// `program` lies in its bundle's folder.
std::string start_failure(std::string_view subject, const std::filesystem::path& program,
                          std::error_code error);

// The `bundle` folder beside the program (install without a folder): the folder holding the
// program, the bundle folder and its manifest and signature.
std::expected<void, std::string> trust_shipped_bundle(const std::filesystem::path& bundle);

// Vantide's game files about to be prepared from: the folder of the game files and the files
// among them the preparer is given by name (`files`, below it or elsewhere, a server file).
// The refusal names the folder or file that fails.
std::expected<void, std::string> trust_vantide_files(const std::filesystem::path& folder,
                                                     std::initializer_list<std::filesystem::path> files);

}  // namespace loader::store
