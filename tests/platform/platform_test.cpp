#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/disk.hpp"
#include "platform/fd.hpp"
#include "platform/lock_file.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/process_init.hpp"
#include "platform/random.hpp"
#include "support/other_users_lock.hpp"
#include "support/temp_dir.hpp"

namespace loader::platform {
namespace {

// Set while the test forks a child that must hang before its exec, as one deadlocked on a lock
// held at the fork would.
std::atomic<bool> hang_forked_children{false};

// A held child runs its program only once released; dropped unreleased, it never does. One that
// does not reach its exec within the bound is ended, and the start's wait ends with it.
TEST(HeldChild, RunsOnlyOnceReleasedAndWithinItsBound) {
  testing::TempDir dir;
  ProcessCommand touch;
  touch.program = "/usr/bin/touch";
  touch.args = {(dir / "ran").string()};
  {
    auto held = spawn_held(touch);
    ASSERT_TRUE(held) << held.error().message();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));

  auto held = spawn_held(touch);
  ASSERT_TRUE(held);
  const pid_t pid = held->pid();
  auto running = held->release(std::chrono::seconds(10));
  ASSERT_TRUE(running);
  EXPECT_EQ(running->pid(), pid);
  auto status = running->wait();  // the caller's to reap
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_TRUE(std::filesystem::exists(dir / "ran"));

  ProcessCommand no_program;
  no_program.program = dir / "no-such-program";
  auto missing = spawn_held(no_program);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->release(std::chrono::seconds(10)).error(), std::errc::no_such_file_or_directory);

  static std::once_flag registered;
  std::call_once(registered, [] {
    ::pthread_atfork(nullptr, nullptr, [] {
      while (hang_forked_children.load()) ::pause();
    });
  });
  hang_forked_children = true;
  auto stuck = spawn_held(touch);
  hang_forked_children = false;
  ASSERT_TRUE(stuck);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(stuck->release(std::chrono::milliseconds(300)).error(), std::errc::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(::waitpid(stuck->pid(), nullptr, WNOHANG), -1);  // ended and reaped
}

// A held child gets the pipes and the process group spawn_process would give it; the group is
// its own from the fork on, so a launcher ended meanwhile reaches it there.
TEST(HeldChild, IsGivenPipesAndAGroupOfItsOwn) {
  ProcessCommand echo;
  echo.program = "/bin/sh";
  echo.args = {"-c", "echo out; echo err >&2"};
  echo.std_in = StreamMode::Null;
  echo.std_out = StreamMode::Pipe;
  echo.std_err = StreamMode::Pipe;
  echo.ends_with_this_process = true;
  auto held = spawn_held(echo);
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_EQ(::getpgid(held->pid()), held->pid());
  auto child = held->release(std::chrono::seconds(30));
  ASSERT_TRUE(child) << child.error().message();
  const int out = child->take_stdout();
  const int err = child->take_stderr();
  EXPECT_EQ(read_all(out).value_or("?"), "out\n");
  EXPECT_EQ(read_all(err).value_or("?"), "err\n");
  ::close(out);
  ::close(err);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());

  ProcessCommand stdin_piped = echo;
  stdin_piped.std_in = StreamMode::Pipe;
  EXPECT_EQ(spawn_held(stdin_piped).error(), std::errc::invalid_argument);
}

// The descriptors a held child is given may land on any number, the ones its start's own pipes
// would take included: a failed exec is still told, never taken for a good one.
TEST(HeldChild, AFailedExecIsToldWhateverNumbersTheChildIsGiven) {
  testing::TempDir dir;
  UniqueFd given(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(given);
  // The lowest free numbers are where the start's pipes would go.
  std::vector<UniqueFd> probes;
  for (int i = 0; i < 6; ++i) probes.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  std::vector<int> numbers;
  for (auto& probe : probes) numbers.push_back(probe.get());
  probes.clear();
  for (int number : numbers) {
    ProcessCommand no_program;
    no_program.program = dir / "no-such-program";
    no_program.give_fds = {{given.get(), number}};
    auto held = spawn_held(no_program);
    ASSERT_TRUE(held) << held.error().message();
    auto released = held->release(std::chrono::seconds(30));
    ASSERT_FALSE(released) << "descriptor " << number;
    EXPECT_EQ(released.error(), std::errc::no_such_file_or_directory) << "descriptor " << number;
  }
}

// The game and the preparer start by their path, so that they see their own place ($0 of a
// script, /proc/self/exe of a compiled program), yet only while that path names the file their
// check opened: one swapped in after the check never runs. And they start with group and other
// write out of their umask, whatever this process's is.
TEST(ChildProcess, RunsTheCheckedFileByItsPathWithTheFilesItMakesPrivate) {
  testing::TempDir dir;
  const std::filesystem::path program = dir / "program";
  struct Case {
    std::string name;
    std::function<void()> write_checked;
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {"a script",
       [&] { testing::write_text(program, "#!/bin/sh\necho \"$0\" \"$@\"\n"); },
       {"one"},
       program.string() + " one\n"},
      {"a compiled program",
       [&] { std::filesystem::copy_file("/usr/bin/readlink", program); },
       {"/proc/self/exe"},
       program.string() + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool swapped : {false, true}) {
      SCOPED_TRACE(swapped ? "swapped after the check" : "as checked");
      std::filesystem::remove(program);
      c.write_checked();
      std::filesystem::permissions(program, std::filesystem::perms(0755));
      UniqueFd checked(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(checked);
      if (swapped) {
        testing::write_text(dir / "swapped", "#!/bin/sh\necho swapped\n");
        std::filesystem::permissions(dir / "swapped", std::filesystem::perms(0755));
        std::filesystem::rename(dir / "swapped", program);
      }
      ProcessCommand run;
      run.program = program;
      run.program_fd = checked.get();
      run.args = c.args;
      run.std_out = StreamMode::Pipe;
      auto child = spawn_process(run);
      if (swapped) {
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), std::error_code(ESTALE, std::generic_category()));
        continue;
      }
      ASSERT_TRUE(child) << child.error().message();
      EXPECT_EQ(read_all(child->stdout_fd()).value_or("?"), c.says);
      auto status = child->wait();
      ASSERT_TRUE(status);
      EXPECT_TRUE(status->success());
    }
  }

  struct Mask {
    mode_t here;
    std::string child;
  };
  const Mask masks[] = {{002, "0022\n"}, {000, "0022\n"}, {027, "0027\n"}, {077, "0077\n"}};
  for (const Mask& m : masks) {
    SCOPED_TRACE(m.here);
    const mode_t old = ::umask(m.here);
    ProcessCommand ask;
    ask.program = "/bin/sh";
    ask.args = {"-c", "umask"};
    ask.std_out = StreamMode::Pipe;
    ask.private_files = true;
    auto child = spawn_process(ask);
    ::umask(old);
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(read_all(child->stdout_fd()).value_or("?"), m.child);
    (void)child->wait();
  }
}

// Between its check and its start nothing writes the program: a writer that holds it open already
// keeps the lease from being had (the caller refuses), and one that asks later waits on the lease
// and keeps the start from going on; what it meant to write never runs.
TEST(ChildProcess, AProgramAskedForWritingSinceItsCheckDoesNotStart) {
  testing::TempDir dir;
  const std::filesystem::path program = dir / "program";
  const std::filesystem::path marks = dir / "marks";
  testing::write_text(program, "#!/bin/sh\necho checked >> \"$1\"\n");
  std::filesystem::permissions(program, std::filesystem::perms(0755));

  {
    UniqueFd writer(::open(program.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(writer);
    UniqueFd checked(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    auto held = hold_against_writers(checked.get());
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), std::errc::text_file_busy);
  }

  // Held before the writer asks (a game's start, recorded first), or started at once after it
  // asked (a preparer's check).
  for (const bool at_once : {false, true}) {
    SCOPED_TRACE(at_once ? "started at once" : "held, then released");
    UniqueFd checked(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    auto held = hold_against_writers(checked.get());
    ASSERT_TRUE(held) << held.error().message();
    ASSERT_TRUE(*held) << "this file system gives no leases";
    EXPECT_TRUE(writers_held_off(checked.get()));
    ProcessCommand run;
    run.program = program;
    run.program_fd = checked.get();
    run.program_leased = true;
    run.args = {marks.string()};
    std::optional<HeldChild> started;
    if (!at_once) {
      auto spawned = spawn_held(run);
      ASSERT_TRUE(spawned) << spawned.error().message();
      started.emplace(std::move(*spawned));
    }
    // Her writer, which waits in its open while the lease stands.
    ProcessCommand hers;
    hers.program = "/bin/sh";
    hers.args = {"-c", "printf '#!/bin/sh\\necho hers >> \"$1\"\\n' > \"$0\"", program.string()};
    auto writer = spawn_process(hers);
    ASSERT_TRUE(writer) << writer.error().message();
    while (writers_held_off(checked.get())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto ran = at_once ? spawn_process(run) : started->release(std::chrono::seconds(30));
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), std::errc::text_file_busy);
    checked.reset();
    ASSERT_TRUE(writer->wait());
    EXPECT_FALSE(std::filesystem::exists(marks));
    testing::write_text(program, "#!/bin/sh\necho checked >> \"$1\"\n");
  }
}

// Every lock file is opened one way: never through a link (nothing at its target is made or
// changed), only a regular file, the player's alone; a second opener finds the lock held, and
// the descriptor is close-on-exec.
TEST(LockFile, OneOpenerTrustsOnlyARegularFileOfThePlayers) {
  testing::TempDir dir;
  const std::filesystem::path file = dir / "turn.lock";
  const std::filesystem::path outside = dir / "outside";
  struct Case {
    std::string name;
    std::function<void()> place;
    std::optional<LockFileFault::Kind> fault;
  };
  const Case cases[] = {
      {"nothing", [] {}, std::nullopt},
      {"a file open to others",
       [&] {
         testing::write_text(file, "");
         std::filesystem::permissions(file, std::filesystem::perms(0644));
       },
       std::nullopt},
      {"a link to a file", [&] { std::filesystem::create_symlink(outside, file); },
       LockFileFault::Kind::NotAFile},
      {"a link to nothing", [&] { std::filesystem::create_symlink(dir / "made", file); },
       LockFileFault::Kind::NotAFile},
      {"a folder", [&] { std::filesystem::create_directory(file); }, LockFileFault::Kind::NotAFile},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, LockFileFault::Kind::NotAFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(file);
    testing::write_text(outside, "the player's");
    std::filesystem::permissions(outside, std::filesystem::perms(0644));
    c.place();
    auto first = take_lock_file(file, {});
    if (c.fault) {
      ASSERT_FALSE(first);
      EXPECT_EQ(first.error().kind, *c.fault);
      EXPECT_EQ(testing::read_text(outside), "the player's");
      EXPECT_EQ(std::filesystem::status(outside).permissions(), std::filesystem::perms(0644));
      EXPECT_FALSE(std::filesystem::exists(dir / "made"));
      continue;
    }
    ASSERT_TRUE(first) << static_cast<int>(first.error().kind);
    EXPECT_EQ(first->state, LockedFile::State::Taken);
    EXPECT_TRUE(::fcntl(first->fd.get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
    // flock locks belong to the open file description: a second open, even in this process, finds it held.
    auto second = take_lock_file(file, {});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->state, LockedFile::State::HeldElsewhere);
    first->fd.reset();
    EXPECT_EQ(lock_descriptor(second->fd.get(), LockKind::Exclusive, LockWait::No), LockResult::Taken);
  }
  std::filesystem::remove_all(file);
  EXPECT_EQ(take_lock_file(file, {.open = LockFileOpen::Existing}).error().error, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A lock file others could open is replaced, never narrowed, once nothing of the player's holds
// it: a descriptor another user opened then holds nothing anyone takes. One a process of the
// player's holds stays as it is; one only another user's process holds is never waited for.
TEST(LockFile, AFileOthersCouldOpenIsReplacedNotNarrowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root (setuid)";
  testing::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  const std::filesystem::path file = dir / "turn.lock";
  auto inode = [&] {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  struct Case {
    std::string name;
    mode_t mode;
    bool others_hold;
    bool replaced;
  };
  const Case cases[] = {
      {"free", 0644, false, true},
      {"held by another user's process", 0666, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    testing::write_text(file, "");
    std::filesystem::permissions(file, std::filesystem::perms(c.mode));
    std::optional<testing::OtherUsersLock> hold;
    if (c.others_hold) {
      hold.emplace(std::vector<std::filesystem::path>{file});
      ASSERT_GT(hold->pid, 0) << "the other user's process could not hold the lock";
    }
    const auto before = inode();
    auto taken = take_lock_file(file, {.wait = LockWait::Yes});
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->state, LockedFile::State::Taken);
    EXPECT_NE(inode(), before);
    EXPECT_EQ(taken->file.ino, inode());
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"turn.lock"});
  }

  // What killed replacements left (the fresh file not swapped in, the old one swapped out, which
  // another user may still hold) goes once a taker holds the turn; one a replacement under way
  // holds, and a name of another shape, stay.
  {
    const std::filesystem::path fresh = dir / "turn.lock.0123456789abcdef.new";
    const std::filesystem::path old = dir / "turn.lock.fedcba9876543210.new";
    const std::filesystem::path under_way = dir / "turn.lock.00112233445566aa.new";
    const std::filesystem::path other = dir / "turn.lock.0123.new";
    for (const auto& f : {fresh, old, under_way, other}) testing::write_text(f, "");
    std::filesystem::permissions(old, std::filesystem::perms(0644));
    testing::OtherUsersLock hers({old});
    ASSERT_GT(hers.pid, 0) << "the other user's process could not hold the lock";
    UniqueFd mine(::open(under_way.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(mine.get(), LOCK_EX), 0);
    auto taken = take_lock_file(file, {});
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->state, LockedFile::State::Taken);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(under_way));
    EXPECT_TRUE(std::filesystem::exists(other));
    std::filesystem::remove(under_way);
    std::filesystem::remove(other);
  }

  // The player's own process holds it (a running game's descriptor): left as it is.
  std::filesystem::remove(file);
  testing::write_text(file, "");
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  {
    UniqueFd mine(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(mine.get(), LOCK_EX), 0);
    const auto before = inode();
    auto held = take_lock_file(file, {});
    ASSERT_TRUE(held);
    EXPECT_EQ(held->state, LockedFile::State::HeldElsewhere);
    EXPECT_EQ(inode(), before);
  }

  // Already narrowed, but another user's process kept the descriptor it opened before: refused
  // at once, waiting or not.
  std::filesystem::remove(file);
  testing::write_text(file, "");
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  testing::OtherUsersLock hold({file});
  ASSERT_GT(hold.pid, 0);
  std::filesystem::permissions(file, std::filesystem::perms(0600));
  const auto started = std::chrono::steady_clock::now();
  auto refused = take_lock_file(file, {.wait = LockWait::Yes});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->state, LockedFile::State::HeldElsewhere);
  EXPECT_TRUE(held_by_other_users_only(refused->holders));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// A lock file replaced between a take's open and its lock: the take follows to the file that
// stands, where the replacing taker holds the turn, and never holds the old one beside it; a look
// (shared) as much as a taker. The rival replaces it where held_here is asked, between the open
// and the lock, once the file is widened there (a taker that found it wide would replace it
// itself).
TEST(LockFile, ATakeOfAFileReplacedMeanwhileFollowsToTheOneThatStands) {
  testing::TempDir dir;
  const std::filesystem::path file = dir / "turn.lock";
  for (LockKind kind : {LockKind::Shared, LockKind::Exclusive}) {
    SCOPED_TRACE(kind == LockKind::Shared ? "a look" : "a taker");
    std::filesystem::remove(file);
    ASSERT_TRUE(take_lock_file(file, {.lock = false}));
    std::optional<LockedFile> rival;
    std::vector<FileId> asked;
    LockRequest request{.kind = kind, .held_here = [&](FileId opened) {
                          asked.push_back(opened);
                          if (rival) return false;
                          std::filesystem::permissions(file, std::filesystem::perms(0644));
                          auto replaced = take_lock_file(file, {});
                          if (replaced) rival.emplace(std::move(*replaced));
                          return false;
                        }};
    auto taken = take_lock_file(file, request);
    ASSERT_TRUE(taken) << static_cast<int>(taken.error().kind);
    ASSERT_TRUE(rival);
    ASSERT_EQ(rival->state, LockedFile::State::Taken);
    ASSERT_FALSE(asked.empty());
    ASSERT_NE(rival->file, asked.front()) << "the rival did not replace the file";
    // One holder of the turn: the rival, on the file that stands.
    EXPECT_EQ(taken->state, LockedFile::State::HeldElsewhere);
    EXPECT_EQ(taken->file, rival->file);
  }
}

// A wait for a process of the player's is given up once only another user's process holds the
// lock: here hers shares it with the player's process, which then lets go.
TEST(LockFile, AWaitEndsOnceOnlyAnotherUsersProcessHoldsTheLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root (setuid)";
  testing::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  const std::filesystem::path file = dir / "turn.lock";
  testing::write_text(file, "");
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  UniqueFd mine(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(mine.get(), LOCK_SH), 0);
  std::atomic<bool> told{false};
  auto waiting = std::async(std::launch::async, [&] {
    return take_lock_file(file, {.wait = LockWait::Yes,
                                 .still_held = [&](const LockHolders&) { told = true; },
                                 .tell_holders_after = std::chrono::milliseconds(100)});
  });
  while (!told) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  testing::OtherUsersLock hers({file}, LOCK_SH);
  ASSERT_GT(hers.pid, 0);
  mine.reset();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "still waiting";
  auto ended = waiting.get();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, LockedFile::State::HeldElsewhere);
  ASSERT_EQ(ended->holders.seen.size(), 1u);
  EXPECT_EQ(ended->holders.seen[0].pid, hers.pid);
}

// A process that ends after handing its held lock to a child, as a launcher killed while its
// preparer runs: the child is named, never the ended taker the kernel's list of locks names, nor
// a process that took the taker's id since. Each process names itself "holder" or "unrelated".
TEST(LockHolders, TheProcessThatHoldsTheOpenFileIsNamed) {
  testing::TempDir dir;
  const std::filesystem::path file = dir / "turn.lock";
  auto opened = take_lock_file(file, {.lock = false});
  ASSERT_TRUE(opened);
  const FileId id = opened->file;
  EXPECT_TRUE(lock_holders(id).seen.empty());

  // The holder, orphaned by the taker, is this process's to end.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Ending {
    pid_t holder = -1;
    pid_t unrelated = -1;
    ~Ending() {
      for (pid_t pid : {holder, unrelated})
        if (pid > 0) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
      ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
  } ending;
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t taker = ::fork();
  if (taker == 0) {
    const int fd = ::open(file.c_str(), O_RDWR);  // inherited by the holder
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    if (::fork() == 0) {
      ::prctl(PR_SET_NAME, "holder");
      const pid_t self = ::getpid();
      (void)!::write(ready[1], &self, sizeof self);
      for (;;) ::pause();
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  pid_t holder = -1;
  const bool told = ::read(ready[0], &holder, sizeof holder) == static_cast<ssize_t>(sizeof holder);
  ::close(ready[0]);
  ASSERT_TRUE(told);
  ending.holder = holder;
  int status = 0;
  ASSERT_EQ(::waitpid(taker, &status, 0), taker);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The taker's id given to a process that has nothing to do with the lock, where this process may
  // choose the next id (root in its pid namespace).
  pid_t unrelated = -1;
  for (int attempt = 0; attempt < 500 && unrelated != taker; ++attempt) {
    if (unrelated > 0) {
      ::kill(unrelated, SIGKILL);
      ::waitpid(unrelated, nullptr, 0);
      unrelated = -1;
    }
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    if (!(last << taker - 1 << std::flush)) break;
    last.close();
    unrelated = ::fork();
    if (unrelated == 0) {
      ::prctl(PR_SET_NAME, "unrelated");
      for (;;) ::pause();
    }
  }
  ending.unrelated = unrelated;

  SCOPED_TRACE(unrelated == taker ? "the taker's id now another process's" : "the taker's id unused");
  const LockHolders holders = lock_holders(id);
  EXPECT_EQ(holders.seen, (std::vector<LockHolder>{{holder, ::geteuid(), "holder"}}));
  EXPECT_FALSE(holders.unseen_user);
  auto held = take_lock_file(file, {});
  ASSERT_TRUE(held);
  EXPECT_EQ(held->state, LockedFile::State::HeldElsewhere);
  EXPECT_EQ(held->holders.seen, holders.seen);

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ending.holder = -1;
  EXPECT_TRUE(lock_holders(id).seen.empty());
}

TEST(FreeSpace, MeasuredAtNearestExistingAncestor) {
  testing::TempDir dir;
  auto here = free_bytes_available(dir.path());
  ASSERT_TRUE(here);
  auto deep = free_bytes_available(dir / "not" / "yet" / "there");
  ASSERT_TRUE(deep);
  // Same volume; other processes may write in between, so only the order of magnitude is checked.
  EXPECT_NEAR(static_cast<double>(*deep), static_cast<double>(*here), 1e9);
  EXPECT_TRUE(free_bytes_available("relative/missing/path"));
}

TEST(Paths, DataFolderFollowsXdgRules) {
  {
    testing::ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(user_data_folder(), std::filesystem::path("/srv/data"));
  }
  {
    testing::ScopedEnv xdg("XDG_DATA_HOME", "relative");  // ignored by the XDG rules
    testing::ScopedEnv home("HOME", "/home/p");
    EXPECT_EQ(user_data_folder(), std::filesystem::path("/home/p/.local/share"));
  }
  {
    testing::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    testing::ScopedEnv home("HOME", nullptr);
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user_data_folder(), std::filesystem::path(user->pw_dir) / ".local/share");
  }
  auto self = own_program_path();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->filename(), "platform_tests");
}

TEST(Random, FillsAndDiffers) {
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(secure_random(a));
  ASSERT_TRUE(secure_random(b));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace loader::platform

namespace loader::platform {
namespace {

TEST(StartDetached, RunsInASessionOfItsOwnWithTheGivenVariables) {
  loader::testing::TempDir dir;
  auto out = dir / "out.txt";
  auto started = start_detached(
      "/bin/sh", {"-c", "echo \"$HANDED $(cut -d' ' -f6 /proc/$$/stat) $$\" > \"$1\"", "sh", out.string()},
      {{"HANDED", "over"}});
  ASSERT_TRUE(started) << started.error().message();
  std::string text;
  for (int i = 0; i < 6000 && text.find('\n') == std::string::npos; ++i) {  // a hang guard
    usleep(10'000);
    if (std::filesystem::exists(out)) text = loader::testing::read_text(out);
  }
  std::istringstream fields(text);
  std::string word, sid, pid;
  fields >> word >> sid >> pid;
  EXPECT_EQ(word, "over");
  EXPECT_EQ(sid, pid);  // the leader of its own session
  EXPECT_FALSE(start_detached(dir / "missing", {}, {}));
}

// The window's end: what was printed comes out, and neither exit handlers nor static destructors
// run, which a job still running past the close's bound could race.
TEST(EndProcess, FlushesTheStreamsAndRunsNoHandler) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    static int handler_fd = out[1];
    auto handler = [] { (void)!::write(handler_fd, "handler", 7); };
    std::atexit(handler);
    std::at_quick_exit(handler);
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    std::fputs("printed", stdout);
    end_process(3);
  }
  ::close(out[1]);
  std::string got;
  char buffer[64];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    got.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_EQ(got, "printed");
}

}  // namespace
}  // namespace loader::platform
