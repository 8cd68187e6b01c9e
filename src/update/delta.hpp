// The delta update's file list and its objects: the list of the new game's files (each with
// the SHA-256 of its content), and the parallel download of the gzip objects named by those
// digests into the release's object store.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/hex.hpp"
#include "core/json.hpp"
#include "core/progress.hpp"
#include "core/ticker.hpp"
#include "core/worker_pool.hpp"
#include "net/download.hpp"
#include "update/live_release.hpp"

namespace loader::update {

// One file of the new game.
struct Entry {
  std::string path;
  std::string sha256;  // of the unpacked file: 64 lowercase hex digits; also the object's name
  std::uint64_t size = 0;
  std::uint64_t packed = 0;  // bytes of the compressed object; 0: not given
  // The file's permission bits in octal ("755", "0644"), as the release recipe writes them;
  // none: not given (a list of an older recipe), and the file takes its object's 0644.
  std::optional<std::string> mode;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The mode an entry's file gets, by the rule the whole archive's entries follow: 0755 when the
// listed mode has any execute bit, else 0644 (a list without modes, too).
unsigned listed_mode(const Entry& entry);

struct FileList {
  std::uint32_t schema = 0;
  std::vector<Entry> files;
};

void describe_json(core::json::RecordSpec<Entry>& spec);
void describe_json(core::json::RecordSpec<FileList>& spec);

// The entries of a checked file list in little room, for a road that holds a long list while
// it works: the paths in one buffer, each digest as its 32 bytes and each mode in four
// characters (about a third of the room of the entries themselves).
class CompactFileList {
 public:
  std::size_t size() const { return files_.size(); }
  // The entry as the list gave it.
  Entry entry(std::size_t i) const;
  std::string_view path(std::size_t i) const;
  // 64 lowercase hex digits.
  std::string sha256(std::size_t i) const;
  // The same digest as its 32 bytes: a key that stays as long as the list.
  std::string_view digest_bytes(std::size_t i) const;
  std::uint64_t file_size(std::size_t i) const { return files_[i].size; }
  // The sizes of all its files (no more than a game may take).
  std::uint64_t total_size() const { return total_size_; }
  // Whether the list names a file at `path`.
  bool names(std::string_view path) const;

 private:
  friend std::expected<CompactFileList, std::string> parse_compact_file_list(std::string_view text);
  struct File {
    std::uint64_t size = 0;
    std::uint64_t packed = 0;
    std::uint32_t path_end = 0;  // the path is paths_[the end before, path_end)
    std::array<char, 4> mode{};
    std::uint8_t mode_length = 0;
    bool has_mode = false;
    core::Sha256Bytes digest{};
  };
  // False when its digest or mode does not read as one (the entry is kept, without them).
  bool add(const Entry& entry);

  std::string paths_;
  std::vector<File> files_;
  std::uint64_t total_size_ = 0;
};

inline constexpr std::size_t FILE_LIST_MAX_ENTRIES = 100'000;
inline constexpr std::uint64_t GAME_MAX_TOTAL = 8'589'934'592;
inline constexpr std::size_t MAX_OBJECT_WORKERS = 6;
inline constexpr std::string_view OBJECTS_FOLDER = "objects";
// Objects carry no mode: whatever the umask, each is made with this one.
inline constexpr unsigned OBJECT_MODE = 0644;

inline constexpr std::string_view FILE_LIST_CHECKSUM_FAILED = "The game file list checksum failed.";
inline constexpr std::string_view FILE_LIST_DAMAGED = "The game file list is damaged.";
inline constexpr std::string_view FILE_LIST_TOO_LARGE = "The game file list is larger than a game should be.";
inline constexpr std::string_view OBJECT_TOO_LARGE = "object is larger than listed";
inline constexpr std::string_view OBJECTS_STOPPED = "The download of changed game files was stopped.";
inline constexpr std::string_view GZIP_TRAILER_MISMATCH =
    "corrupt gzip stream does not have a matching checksum";

// Fetches the release's file list (the release must offer one) and checks it whole.
std::expected<FileList, std::string> fetch_file_list(const net::DownloadClient& client,
                                                     const LiveEndpoint& endpoint, const LiveRelease& release,
                                                     std::stop_token stop);
// The file list's text as the release names it (its size and digest checked), not yet parsed.
std::expected<std::string, std::string> fetch_file_list_text(const net::DownloadClient& client,
                                                             const LiveEndpoint& endpoint,
                                                             const LiveRelease& release,
                                                             std::stop_token stop);

// The checks of a fetched list's text: its record form, schema, entry count, every path,
// digest and repetition, and the total size. Nothing on disk is read.
std::expected<FileList, std::string> parse_file_list(std::string_view text);
// The same checks, the entries kept compact.
std::expected<CompactFileList, std::string> parse_compact_file_list(std::string_view text);

struct ObjectDownloadOptions {
  // Stops the run: transfers end, no further object starts.
  std::stop_token stop{};
  // What paces the progress lines while objects are in flight; none: every 200 ms.
  core::Ticker* ticker = nullptr;
};

// Downloads every listed object into the objects folder (which exists) with
// min(6, n) workers. Returns once no worker runs; the first failure to happen is the
// result. Each object takes its name as soon as it is checked, so the objects stored before
// a failure, a stop or a kill stay for the next run.
std::expected<void, std::string> download_objects(const net::DownloadClient& client,
                                                  const LiveEndpoint& endpoint,
                                                  const std::filesystem::path& objects_folder,
                                                  const std::vector<Entry>& download_list,
                                                  const core::ProgressSink& sink,
                                                  const ObjectDownloadOptions& options = {});

// The text of a run that did not finish: the failing object's own, or why no worker ran it.
std::string object_run_failure_text(const core::PoolFailure<std::string>& failure);

// The compressed bytes an object may take: `packed` when given, else size + size/100 + 1024.
std::uint64_t object_byte_cap(const Entry& entry);

}  // namespace loader::update
