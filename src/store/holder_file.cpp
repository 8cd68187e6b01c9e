#include "store/holder_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/hex.hpp"
#include "core/step_seam.hpp"
#include "core/text.hpp"
#include "platform/process_identity.hpp"
#include "platform/random.hpp"
#include "store/turn_words.hpp"

namespace loader::store {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

constexpr auto HOLDER_POLL = std::chrono::milliseconds(50);
// How long a wait without locks goes on before it names what holds the turn.
constexpr auto NAME_THE_HOLDER_AFTER = std::chrono::seconds(3);
constexpr std::uint64_t MAX_RECORD_BYTES = 4096;

// A name beside `file` that no other process uses, now or later: random rather than the process
// id, which a sandbox gives every launcher again, so that no leftover of a killed one is in the way.
std::expected<fs::path, std::error_code> own_sibling(const fs::path& file, std::string_view kind) {
  std::array<std::uint8_t, 8> bytes{};
  if (auto drawn = platform::secure_random(bytes); !drawn) return std::unexpected(drawn.error());
  fs::path sibling = file;
  sibling += fmt::format(
      ".{}.{}", core::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
      kind);
  return sibling;
}

}  // namespace

namespace {

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// The file at `file` now, never through a link.
std::optional<FileId> id_at(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The error of a link(2) that failed: a file system without hard links says so in words.
std::error_code link_error(int err) {
  if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) return words::no_hard_links();
  return std::error_code(err, std::generic_category());
}

// A record written whole to a file of its own beside `file`, under a name of its own.
std::expected<fs::path, std::error_code> write_own(const fs::path& file, std::string_view record) {
  auto own = own_sibling(file, "new");
  if (!own) return std::unexpected(own.error());
  UniqueFd fd(::open(own->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(platform::last_errno());
  std::expected<void, std::error_code> done = platform::write_all(fd.get(), record);
  if (done) done = fd.close();
  if (!done) {
    ::unlink(own->c_str());
    return std::unexpected(done.error());
  }
  return own;
}

// Puts `record` in place at `file` in one step: written whole to a file of its own, then linked
// to the name, which fails when the name stands already. Made: the file's own name (none: the
// name stands already). The own name is kept as a second link, so that the file, and with it its
// inode number, lives on for as long as its maker holds it: no later file can pass for it.
std::expected<std::optional<fs::path>, std::error_code> link_record(const fs::path& file,
                                                                    std::string_view record) {
  auto own = write_own(file, record);
  if (!own) return std::unexpected(own.error());
  // A test's hook plays a file system without hard links here.
  const std::error_code injected = core::injected_failure("holder_file:link");
  if (!injected && ::link(own->c_str(), file.c_str()) == 0) return std::optional<fs::path>(std::move(*own));
  const int err = injected ? injected.value() : errno;
  // A network file system may report a link that was made (its reply lost): the count tells.
  struct stat st {};
  if (err != EEXIST && ::lstat(own->c_str(), &st) == 0 && st.st_nlink == 2)
    return std::optional<fs::path>(std::move(*own));
  ::unlink(own->c_str());
  if (err == EEXIST) return std::optional<fs::path>{};
  return std::unexpected(link_error(err));
}

// Whether `file` is the file `own` names too.
bool same_file(const fs::path& file, const fs::path& own) {
  const auto at = id_at(file);
  return at && at == id_at(own);
}

// The claim of whoever removes a stale holder file: "<holder file>.takeover".
fs::path claim_of(const fs::path& file) {
  fs::path claim = file;
  claim += ".takeover";
  return claim;
}

// Whether `name` is an own name made beside the file named `base`: "<base>.<16 hex digits>.new".
bool is_own_name_beside(std::string_view name, std::string_view base) {
  constexpr std::string_view SUFFIX = ".new";
  if (name.size() != base.size() + 1 + 16 + SUFFIX.size() || !name.starts_with(base) ||
      !name.ends_with(SUFFIX))
    return false;
  name.remove_prefix(base.size());
  return name.front() == '.' && core::is_hex(name.substr(1, 16), 16);
}

// Removes the own names that holders and takers killed meanwhile left beside `file` and beside
// its claim: each holds the record of its maker (or of the child it handed the turn to), and one
// whose process has surely ended is no one's. Called under the claim, so takers sweep one at a
// time; a name whose record is still being written, or names a process that cannot be judged,
// stays.
void sweep_leftovers(const fs::path& file) {
  const fs::path folder = file.parent_path();
  const std::string base = file.filename().string();
  const std::string claim = claim_of(file).filename().string();
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> ended;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!is_own_name_beside(name, base) && !is_own_name_beside(name, claim)) continue;
    if (judge_holder(folder / name).state == Holder::State::Ended) ended.emplace_back(name);
  }
  ::closedir(dir);
  for (const auto& name : ended) ::unlink((folder / name).c_str());
}

enum class Removal { Done, Busy };

// Removes the stale holder file judged (`stale`), and only that one. Removers take turns on a
// claim beside it, so of several takers that judged it stale one alone removes it: under the
// claim, what stands at the name is the file judged or one linked after its removal, and
// nothing but a claim holder removes a holder file of another process. Busy: another taker has
// the claim. A claim left by a taker that ended is never removed here (two removers of it could
// both think they hold it): a wait names it instead.
std::expected<Removal, std::error_code> remove_stale(const fs::path& file, const Holder& stale,
                                                     std::string_view record) {
  const fs::path claim = claim_of(file);
  auto claimed = link_record(claim, record);
  if (!claimed) return std::unexpected(claimed.error());
  if (!*claimed) return Removal::Busy;
  struct Unclaim {
    fs::path own;
    const fs::path& claim;
    ~Unclaim() {
      ::unlink(claim.c_str());
      ::unlink(own.c_str());
    }
  } unclaim{std::move(**claimed), claim};
  // Removed meanwhile, and perhaps taken anew: by its record too, as the judged file's inode
  // number may have been given to a new one. A record of an ended process is never written again.
  const Holder now = judge_holder(file);
  if (now.dev != stale.dev || now.ino != stale.ino || now.record != stale.record) return Removal::Done;
  core::step_reached("holder_file:removing_stale");
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(words::stale_stays(errno));
  sweep_leftovers(file);
  return Removal::Done;
}

}  // namespace

Holder judge_holder(const fs::path& file) {
  Holder holder;
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    struct stat st {};
    if (err == ENOENT) return holder;
    if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      holder.state = Holder::State::NotAFile;
      holder.what = words::in_the_way(st.st_mode).message();
      return holder;
    }
    holder.state = Holder::State::Unknown;
    holder.what = words::unreadable_holder(platform::errno_text(err));
    return holder;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode)) {
    holder.state = Holder::State::NotAFile;
    holder.what = words::in_the_way(st.st_mode).message();
    return holder;
  }
  holder.dev = st.st_dev;
  holder.ino = st.st_ino;
  auto text = platform::read_all(fd.get(), MAX_RECORD_BYTES);
  holder.state = Holder::State::Unknown;
  if (!text) {
    holder.what = words::unreadable_holder(text.error().message());
    return holder;
  }
  holder.record = std::move(*text);
  auto process = platform::parse_identity_record(holder.record);
  if (!process) {
    holder.what = words::unparsable_holder(holder.record);
    return holder;
  }
  const auto state = platform::process_state(*process);
  holder.state = state == platform::ProcessState::Runs    ? Holder::State::Runs
                 : state == platform::ProcessState::Ended ? Holder::State::Ended
                                                          : Holder::State::Unknown;
  holder.what = words::describe_process(*process, state);
  return holder;
}

HolderFile::HolderFile(HolderFile&& other) noexcept
    : file_(std::exchange(other.file_, {})), own_(std::exchange(other.own_, {})) {}

HolderFile& HolderFile::operator=(HolderFile&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::exchange(other.file_, {});
    own_ = std::exchange(other.own_, {});
  }
  return *this;
}

HolderFile::~HolderFile() {
  release();
}

void HolderFile::release() {
  if (file_.empty()) return;
  // Ours only, by the file itself rather than by what it says (another holder of this process
  // writes the same record): never one that a taker made after judging ours stale.
  if (same_file(file_, own_)) ::unlink(file_.c_str());
  ::unlink(own_.c_str());
  file_.clear();
}

std::expected<void, core::PathError> HolderFile::hand_to(pid_t pid) {
  auto process = platform::process_identity(pid);
  if (!process)
    return std::unexpected(
        core::PathError{process.error(), fs::path("/proc") / std::to_string(pid) / "stat", "read"});
  auto own = write_own(file_, platform::identity_record(*process));
  if (!own) return std::unexpected(core::PathError{own.error(), file_, "write"});
  auto failed = [&](std::error_code error) {
    ::unlink(own->c_str());
    return std::unexpected(core::PathError{error, file_, "write"});
  };
  // The new record replaces ours in one step, through a third name (its own stays its second
  // link): a reader finds one or the other, both running.
  auto step = own_sibling(file_, "new");
  if (!step) return failed(step.error());
  if (::link(own->c_str(), step->c_str()) != 0) return failed(link_error(errno));
  // Never over a holder file that is no longer ours: the turn is another's then.
  if (!same_file(file_, own_) || ::rename(step->c_str(), file_.c_str()) != 0) {
    const std::error_code error = same_file(file_, own_) ? platform::last_errno() : words::no_longer_own();
    ::unlink(step->c_str());
    return failed(error);
  }
  ::unlink(own_.c_str());
  own_ = std::move(*own);
  return {};
}

std::expected<std::optional<HolderFile>, core::PathError> HolderFile::take(const fs::path& file,
                                                                           TurnWait wait,
                                                                           const LockWaitNotice& notice,
                                                                           std::string_view waiting) {
  const pid_t self_pid = ::getpid();
  auto self = platform::process_identity(self_pid);
  if (!self)
    return std::unexpected(
        core::PathError{self.error(), fs::path("/proc") / std::to_string(self_pid) / "stat", "read"});
  const std::string record = platform::identity_record(*self);
  const auto started = std::chrono::steady_clock::now();
  bool told = false;
  bool named = false;
  for (;;) {
    auto linked = link_record(file, record);
    if (!linked) return std::unexpected(core::PathError{linked.error(), file, "lock"});
    if (*linked) {
      // Holding the turn, as under the claim: what takers killed before their link left goes.
      sweep_leftovers(file);
      return std::optional<HolderFile>(HolderFile(file, std::move(**linked)));
    }
    // What holds the turn, and the file that names it (the claim of a taker removing a stale
    // holder file).
    fs::path holding = file;
    Holder holder = judge_holder(file);
    switch (holder.state) {
      case Holder::State::None:
        continue;
      case Holder::State::Ended: {
        core::step_reached("holder_file:judged_stale");
        auto removed = remove_stale(file, holder, record);
        if (!removed) return std::unexpected(core::PathError{removed.error(), file, "lock"});
        if (*removed == Removal::Done) continue;
        holding = claim_of(file);
        holder = judge_holder(holding);
        if (holder.state == Holder::State::None) continue;
        // A claim that is not a file is in the way like a holder file that is not one.
        if (holder.state == Holder::State::NotAFile) {
          struct stat st {};
          const mode_t mode = ::lstat(holding.c_str(), &st) == 0 ? st.st_mode : 0;
          return std::unexpected(core::PathError{words::in_the_way(mode), holding, "lock"});
        }
        break;
      }
      case Holder::State::NotAFile: {
        struct stat st {};
        const mode_t mode = ::lstat(file.c_str(), &st) == 0 ? st.st_mode : 0;
        return std::unexpected(core::PathError{words::in_the_way(mode), file, "lock"});
      }
      case Holder::State::Runs:
      case Holder::State::Unknown:
        break;
    }
    if (wait == TurnWait::No) return std::optional<HolderFile>{};
    if (!told && notice) notice(waiting);
    told = true;
    if (!named && std::chrono::steady_clock::now() - started >= NAME_THE_HOLDER_AFTER) {
      named = true;
      if (notice)
        notice(holding == file ? words::holder_named(file, holder.what)
                               : words::claim_named(holding, holder.what));
    }
    std::this_thread::sleep_for(HOLDER_POLL);
  }
}

fs::path holder_file_of(const fs::path& lock_file) {
  fs::path holder = lock_file;
  holder += ".owner";
  return holder;
}

}  // namespace loader::store
