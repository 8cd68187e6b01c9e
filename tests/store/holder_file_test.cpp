#include "store/holder_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/step_seam.hpp"
#include "platform/fd.hpp"
#include "platform/lock_file.hpp"
#include "platform/process_identity.hpp"
#include "store/data_lock.hpp"
#include "store/turns.hpp"
#include "support/temp_dir.hpp"

namespace loader::store {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

platform::ProcessIdentity self() {
  auto identity = platform::process_identity(::getpid());
  EXPECT_TRUE(identity) << identity.error().message();
  return identity.value_or(platform::ProcessIdentity{});
}

// A process of this machine that has surely ended: a child, reaped.
platform::ProcessIdentity ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  auto identity = self();
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  identity.pid = child;
  return identity;
}

std::string in_the_way(const fs::path& file, std::string_view what) {
  return "Could not lock " + file.string() + " (" + std::string(what) +
         " stands there; if no other Revovavoviv window or command is running, remove it).";
}

// Only a holder known to have ended is taken over; one that cannot be judged keeps the turn,
// and an entry that is no holder file is refused at once, naming it.
TEST(HolderFile, WhatStandsThereDecides) {
  testing::TempDir dir;
  const fs::path file = dir / "turn.lock.owner";
  auto record = [](platform::ProcessIdentity p) { return platform::identity_record(p); };
  auto other_machine = self();
  other_machine.machine_id = "00000000000000000000000000000001";
  auto other_namespace = self();
  other_namespace.pid_namespace += 1;
  auto older_boot = self();
  older_boot.boot_id = "00000000-0000-0000-0000-000000000001";
  auto older_boot_elsewhere = older_boot;
  older_boot_elsewhere.machine_id.clear();  // a record of the round before: no machine named
  struct Case {
    std::string name;
    std::function<void()> place;
    bool taken;
    std::string error;  // refused at once with this
  };
  const Case cases[] = {
      {"nothing", [] {}, true, ""},
      {"this process", [&] { write_text(file, record(self())); }, false, ""},
      {"an ended process", [&] { write_text(file, record(ended_process())); }, true, ""},
      {"this machine before its boot", [&] { write_text(file, record(older_boot)); }, true, ""},
      {"another machine", [&] { write_text(file, record(other_machine)); }, false, ""},
      {"another pid namespace", [&] { write_text(file, record(other_namespace)); }, false, ""},
      {"another boot, machine not named", [&] { write_text(file, record(older_boot_elsewhere)); }, false, ""},
      {"a record cut short", [&] { write_text(file, std::to_string(ended_process().pid) + " 12"); }, false,
       ""},
      {"a folder", [&] { fs::create_directory(file); }, false, in_the_way(file, "a folder")},
      {"a link", [&] { fs::create_symlink(dir / "gone", file); }, false, in_the_way(file, "a link")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file);
    c.place();
    const std::string before = fs::is_regular_file(fs::symlink_status(file)) ? read_text(file) : "";
    auto taken = HolderFile::take(file, TurnWait::No, {}, "");
    if (!c.error.empty()) {
      ASSERT_FALSE(taken);
      EXPECT_EQ(taken.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_EQ(taken->has_value(), c.taken);
    if (c.taken) {
      EXPECT_EQ(read_text(file), record(self()));
      taken->reset();
      EXPECT_FALSE(fs::exists(file));  // let go
    } else {
      EXPECT_EQ(read_text(file), before);
    }
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              fs::exists(file) ? 1 : 0);
  }
}

// A machine without a machine id is told by its host name, which outlives a reboot but may be
// another machine's too: a holder of another host keeps its turn, and so does one of this host
// name from another boot (this machine before a restart, or another machine of that name), named
// so. Records an older launcher wrote there, naming the machine by its boot, are judged as that
// launcher judged them.
TEST(HolderFile, WithoutAMachineIdTheHostNameTellsMachinesApart) {
  testing::TempDir dir;
  const fs::path file = dir / "turn.lock.owner";
  write_text(dir / "hostname", "player-pc\n");
  platform::read_machine_ids_from({{dir / "no-machine-id", dir / "no-dbus-machine-id"}, dir / "hostname"});
  struct Restore {
    ~Restore() { platform::read_machine_ids_from(platform::system_machine_id_sources()); }
  } restore;
  const auto now = self();
  ASSERT_EQ(now.machine_id, "host-player-pc");
  auto earlier_boot = [](platform::ProcessIdentity p) {
    p.boot_id = "00000000-0000-0000-0000-000000000001";
    return p;
  };
  auto on = [](platform::ProcessIdentity p, std::string machine) {
    p.machine_id = std::move(machine);
    return p;
  };
  const std::string legacy_here = "boot-" + now.boot_id;
  struct Case {
    std::string name;
    platform::ProcessIdentity holder;
    bool taken;
  };
  const Case cases[] = {
      {"this host name, another boot", earlier_boot(now), false},
      {"another host", on(now, "host-other-pc"), false},
      {"another host before this boot", earlier_boot(on(now, "host-other-pc")), false},
      {"an older launcher here, this boot, ended", on(ended_process(), legacy_here), true},
      {"an older launcher here, this boot, running", on(now, legacy_here), false},
      {"an older launcher before this boot",
       earlier_boot(on(now, "boot-00000000-0000-0000-0000-000000000001")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file, platform::identity_record(c.holder));
    auto taken = HolderFile::take(file, TurnWait::No, {}, "");
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_EQ(taken->has_value(), c.taken);
    taken->reset();
    fs::remove(file);
  }
  EXPECT_EQ(judge_holder(file).state, Holder::State::None);
  write_text(file, platform::identity_record(on(now, "host-other-pc")));
  EXPECT_EQ(judge_holder(file).what,
            "process " + std::to_string(::getpid()) + " of another machine (machine id host-other-pc)");
  write_text(file, platform::identity_record(earlier_boot(now)));
  EXPECT_EQ(judge_holder(file).what,
            "process " + std::to_string(::getpid()) +
                " of the machine named player-pc in another boot (this machine before "
                "it restarted, or another machine of that name)");

  // A host name every machine may have tells none apart: the boot stands in, as before.
  for (const char* name : {"localhost\n", "(none)\n", ""}) {
    write_text(dir / "hostname", name);
    EXPECT_EQ(platform::own_machine_id(), legacy_here) << name;
  }
  // A machine id wins over the host name.
  write_text(dir / "no-dbus-machine-id", "0a0a0a0a0000400080000000000000aa\n");
  EXPECT_EQ(platform::own_machine_id(), "0a0a0a0a0000400080000000000000aa");
}

// On a file system that keeps neither locks nor hard links no turn can be had: the refusal says
// so, and what to do, rather than give the link's bare error; other failures keep their words.
// Nothing is left beside the file.
TEST(HolderFile, AFileSystemWithoutLocksOrLinksIsToldInWords) {
  testing::TempDir dir;
  const fs::path lock = dir / "turn.lock";
  platform::fail_locks_with(ENOLCK);
  static std::atomic<int> link_error{0};
  core::set_failure_hook([](std::string_view step) {
    return step == "holder_file:link" ? std::error_code(link_error.load(), std::generic_category())
                                      : std::error_code{};
  });
  const std::string no_links =
      "this file system keeps neither file locks nor hard links, so Revovavoviv windows and commands cannot "
      "take turns on it; move the data home to another file system";
  const std::pair<int, std::string> cases[] = {
      {EPERM, no_links}, {EOPNOTSUPP, no_links}, {ENOSYS, no_links}, {EIO, "Input/output error"}};
  for (const auto& [err, words] : cases) {
    SCOPED_TRACE(err);
    link_error = err;
    for (const TurnWait wait : {TurnWait::No, TurnWait::Yes}) {
      auto taken = Turn::take(lock, dir.path(), {.wait = wait});
      ASSERT_FALSE(taken);
      EXPECT_EQ(taken.error().message(),
                "Could not lock " + holder_file_of(lock).string() + " (" + words + ").");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // turn.lock
  }
  core::set_failure_hook(nullptr);
  platform::fail_locks_with(0);
}

// A wait is told at once, and a few seconds on it names the file that holds the turn (the holder
// file, or the claim a killed taker left beside a stale one), what it records and how to clear
// it; it ends once that file has gone.
TEST(HolderFile, ALongWaitNamesWhatHoldsTheTurn) {
  testing::TempDir dir;
  const fs::path file = dir / "turn.lock.owner";
  const fs::path claim = dir / "turn.lock.owner.takeover";
  auto elsewhere = self();
  elsewhere.machine_id = "00000000000000000000000000000001";
  const auto ended = ended_process();
  const std::string clear_it =
      ". If no Revovavoviv window or command is running, here or on another machine that shares this folder, "
      "remove that file.";
  struct Case {
    std::string name;
    std::function<void()> place;
    fs::path cleared;  // removed to end the wait
    std::string named;
  };
  const Case cases[] = {
      {"a holder of another machine", [&] { write_text(file, platform::identity_record(elsewhere)); }, file,
       file.string() + " names the holder of the turn: process " + std::to_string(::getpid()) +
           " of another machine (machine id 00000000000000000000000000000001)" + clear_it},
      {"a claim a killed taker left",
       [&] {
         write_text(file, platform::identity_record(ended));
         write_text(claim, platform::identity_record(ended));
       },
       claim,
       claim.string() +
           " is the claim of a launcher taking the turn over, and no one takes the turn while it stands; it "
           "was "
           "left by process " +
           std::to_string(ended.pid) + " of this machine, which has ended" + clear_it},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.place();
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::string> told;
    const LockWaitNotice notice = [&](std::string_view text) {
      std::lock_guard lock(m);
      told.emplace_back(text);
      changed.notify_all();
    };
    std::thread other([&] {
      std::unique_lock lock(m);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return told.size() == 2; }));
      fs::remove(c.cleared);
    });
    auto taken = HolderFile::take(file, TurnWait::Yes, notice, "Waiting.");
    other.join();
    ASSERT_TRUE(taken && *taken);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], "Waiting.");
    EXPECT_EQ(told[1], c.named);
    taken->reset();
    fs::remove(file);
  }
}

// Two takers judge one holder file stale: the first takes it over, and the second, finding the
// first's file in its place, puts it back rather than remove it. Threads of one process stand in
// for the two processes (the data lock keeps threads apart as it does processes).
std::mutex stale_m;
std::condition_variable stale_cv;
int judged = 0;
bool first_holds = false;
thread_local bool second_taker = false;

void hold_the_second(std::string_view step) {
  if (step != "holder_file:judged_stale") return;
  std::unique_lock lock(stale_m);
  ++judged;
  stale_cv.notify_all();
  if (second_taker) stale_cv.wait(lock, [] { return first_holds; });
}

TEST(HolderFile, TwoTakersOfOneStaleFileLeaveOneHolder) {
  judged = 0;
  first_holds = false;
  testing::TempDir dir;
  const fs::path file = dir / DATA_OWNER_FILE;
  write_text(file, platform::identity_record(ended_process()));
  platform::fail_locks_with(ENOLCK);
  core::set_step_hook(hold_the_second);
  std::optional<bool> second_got;
  std::thread second([&] {
    second_taker = true;
    auto lock = DataLock::try_take(dir.path());
    second_got = lock && lock->has_value();
  });
  {
    std::unique_lock lock(stale_m);
    stale_cv.wait(lock, [] { return judged == 1; });
  }
  auto first = DataLock::try_take(dir.path());
  {
    std::lock_guard lock(stale_m);
    first_holds = true;
    stale_cv.notify_all();
  }
  second.join();
  core::set_step_hook(nullptr);
  platform::fail_locks_with(0);
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ(second_got, false);
  EXPECT_EQ(read_text(file), platform::identity_record(self()));
  first->reset();
  EXPECT_FALSE(fs::exists(file));
}

// Of three takers that judged one holder file stale, one takes the turn, whatever the order: the
// one removing the stale file holds the others off until it is gone (the first round holds it
// there until both have given up), and a taker that comes after it leaves the new holder's file.
std::mutex three_m;
std::condition_variable three_cv;
int three_judged = 0;
int three_done = 0;
bool remover_may_go = false;

void hold_the_remover(std::string_view step) {
  std::unique_lock lock(three_m);
  if (step == "holder_file:judged_stale") {
    ++three_judged;
    three_cv.notify_all();
    three_cv.wait(lock, [] { return three_judged >= 3; });
  } else if (step == "holder_file:removing_stale") {
    three_cv.wait(lock, [] { return remover_may_go; });
  }
}

TEST(HolderFile, ThreeTakersOfOneStaleFileLeaveOneHolder) {
  testing::TempDir dir;
  const fs::path file = dir / "turn.lock.owner";
  core::set_step_hook(hold_the_remover);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    write_text(file, platform::identity_record(ended_process()));
    {
      std::lock_guard lock(three_m);
      three_judged = three_done = 0;
      remover_may_go = round > 0;
    }
    std::array<std::optional<HolderFile>, 3> got;
    std::vector<std::thread> takers;
    for (auto& slot : got)
      takers.emplace_back([&slot, &file] {
        auto taken = HolderFile::take(file, TurnWait::No, {}, "");
        EXPECT_TRUE(taken) << taken.error().message();
        if (taken) slot = std::move(*taken);
        std::lock_guard lock(three_m);
        ++three_done;
        three_cv.notify_all();
      });
    {
      std::unique_lock lock(three_m);
      three_cv.wait(lock, [] { return three_done >= 2 || remover_may_go; });
      remover_may_go = true;
      three_cv.notify_all();
    }
    for (auto& t : takers) t.join();
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const auto& g) { return g.has_value(); }), 1);
    EXPECT_EQ(read_text(file), platform::identity_record(self()));
    for (auto& g : got) g.reset();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
  }
  core::set_step_hook(nullptr);
}

// Leftovers of a launcher killed while taking a turn, with this process's id (a sandbox gives
// every launcher the same), are in no later taker's way.
TEST(HolderFile, LeftoversOfAKilledTakerWithThisIdAreNoObstacle) {
  testing::TempDir dir;
  const fs::path file = dir / "turn.lock.owner";
  for (const char* kind : {"-0.new", "-1.new", "-0.stale"})
    write_text(dir / ("turn.lock.owner." + std::to_string(::getpid()) + kind), "");
  auto taken = HolderFile::take(file, TurnWait::No, {}, "");
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_TRUE(taken->has_value());
}

// A holder lets go of its own file only: one put in its place meanwhile (the player removed its
// file, and another holder of this process, with the same record, took the turn) stays.
TEST(HolderFile, LettingGoLeavesAFileNotItsOwn) {
  testing::TempDir dir;
  const fs::path file = dir / "turn.lock.owner";
  auto first = HolderFile::take(file, TurnWait::No, {}, "");
  ASSERT_TRUE(first && *first);
  fs::remove(file);
  auto second = HolderFile::take(file, TurnWait::No, {}, "");
  ASSERT_TRUE(second && *second);
  first->reset();
  EXPECT_EQ(read_text(file), platform::identity_record(self()));
  second->reset();
  EXPECT_FALSE(fs::exists(file));
}

// A stale holder file that cannot be removed (immutable) is refused at once, naming it and why,
// rather than tried again for ever.
TEST(HolderFile, AStaleFileThatCannotBeRemovedIsNamed) {
  testing::TempDir dir;
  const fs::path file = dir / "turn.lock.owner";
  write_text(file, platform::identity_record(ended_process()));
  auto set_immutable = [&](bool on) {
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
  };
  if (!set_immutable(true))
    GTEST_SKIP()
        << "files cannot be made immutable here (it needs root and a file system that keeps the flag)";
  for (const TurnWait wait : {TurnWait::No, TurnWait::Yes}) {
    auto taken = HolderFile::take(file, wait, {}, "");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message(),
              "Could not lock " + file.string() +
                  " (it names a process that has ended, but it cannot be removed: Operation not permitted; "
                  "remove it yourself (it may be immutable, or its folder read-only)).");
  }
  EXPECT_TRUE(set_immutable(false));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Handed to a child, the turn is the child's: held while it runs, stale once it has ended, and
// let go of by the hander.
TEST(HolderFile, HandedToAChildTheTurnLastsAsLongAsTheChild) {
  testing::TempDir dir;
  const fs::path file = dir / "turn.lock.owner";
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(go[1]);
    char byte;
    (void)!::read(go[0], &byte, 1);
    ::_exit(0);
  }
  ::close(go[0]);
  auto taken = HolderFile::take(file, TurnWait::No, {}, "");
  ASSERT_TRUE(taken && *taken);
  ASSERT_TRUE((*taken)->hand_to(child));
  auto identity = platform::process_identity(child);
  ASSERT_TRUE(identity);
  EXPECT_EQ(read_text(file), platform::identity_record(*identity));
  // The hander is gone as far as the file tells; the child holds it.
  auto other = HolderFile::take(file, TurnWait::No, {}, "");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());
  ::close(go[1]);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  taken->reset();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

// A hand-over renames over the holder file only while it is this holder's own: once the player
// removed it and another holder took the turn, the hand-over is refused and the other's file stays.
TEST(HolderFile, AHandOverNeverReplacesAHolderFileNotItsOwn) {
  testing::TempDir dir;
  const fs::path file = dir / "turn.lock.owner";
  auto first = HolderFile::take(file, TurnWait::No, {}, "");
  ASSERT_TRUE(first && *first);
  fs::remove(file);
  auto second = HolderFile::take(file, TurnWait::No, {}, "");
  ASSERT_TRUE(second && *second);
  const auto seconds_file = fs::status(file);
  const pid_t child = ::fork();
  if (child == 0) {
    for (;;) ::pause();
  }
  auto handed = (*first)->hand_to(child);
  ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  ASSERT_FALSE(handed);
  EXPECT_EQ(handed.error().message(),
            "Could not write " + file.string() +
                " (it no longer names this launcher: it was removed, and the turn may be another's now).");
  EXPECT_EQ(read_text(file), platform::identity_record(self()));
  first->reset();
  EXPECT_TRUE(fs::exists(file));
  second->reset();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

// Holders and takers killed without locks leave their own names ("<holder file>.<random>.new",
// beside the claim too). The taker that removes a stale holder file removes those whose record
// names a process that has ended, and so does a taker that finds no holder file at all (a taker
// killed at its first link left only its own name); one of a process that runs or cannot be
// judged, one still being written and every other name stay.
TEST(HolderFile, ATakerOfAStaleTurnSweepsWhatKilledHoldersLeft) {
  for (const bool stale : {true, false}) {
    SCOPED_TRACE(stale ? "a stale holder file" : "no holder file");
    testing::TempDir dir;
    const fs::path file = dir / "turn.lock.owner";
    const std::string ended = platform::identity_record(ended_process());
    auto elsewhere = self();
    elsewhere.machine_id = "00000000000000000000000000000001";
    const std::pair<std::string, std::string> swept[] = {
        {"turn.lock.owner.0123456789abcdef.new", ended},
        {"turn.lock.owner.fedcba9876543210.new", ended},
        {"turn.lock.owner.takeover.00112233445566ff.new", ended},
    };
    const std::pair<std::string, std::string> kept[] = {
        {"turn.lock.owner.1111111111111111.new", platform::identity_record(self())},
        {"turn.lock.owner.2222222222222222.new", platform::identity_record(elsewhere)},
        {"turn.lock.owner.3333333333333333.new", ""},
        {"turn.lock.owner.333333333333333.new", ended},
        {"turn.lock.owner.notes", ended},
        {"other.lock.owner.4444444444444444.new", ended},
    };
    for (const auto& [name, record] : swept) write_text(dir / name, record);
    if (stale) {
      write_text(file, ended);
      // The stale holder file's own name is its second link.
      fs::create_hard_link(file, dir / "turn.lock.owner.5555555555555555.new");
    }
    for (const auto& [name, record] : kept) write_text(dir / name, record);

    auto taken = HolderFile::take(file, TurnWait::No, {}, "");
    ASSERT_TRUE(taken && *taken);
    for (const auto& [name, record] : swept) EXPECT_FALSE(fs::exists(dir / name)) << name;
    EXPECT_FALSE(fs::exists(dir / "turn.lock.owner.5555555555555555.new"));
    for (const auto& [name, record] : kept) EXPECT_EQ(read_text(dir / name), record) << name;
    taken->reset();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), std::ssize(kept));
  }
}

}  // namespace
}  // namespace loader::store
