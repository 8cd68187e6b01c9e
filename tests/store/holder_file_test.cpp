#include "store/holder_file.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/step_seam.hpp"
#include "platform/lock_file.hpp"
#include "platform/process.hpp"
#include "store/data_lock.hpp"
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

// A wait is told at once, and a few seconds on it names the file, what it records and how to
// clear it; it ends when the holder lets go.
TEST(HolderFile, ALongWaitNamesTheHolder) {
  testing::TempDir dir;
  const fs::path file = dir / "turn.lock.owner";
  auto elsewhere = self();
  elsewhere.machine_id = "00000000000000000000000000000001";
  write_text(file, platform::identity_record(elsewhere));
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
    fs::remove(file);
  });
  auto taken = HolderFile::take(file, TurnWait::Yes, notice, "Waiting.");
  other.join();
  ASSERT_TRUE(taken && *taken);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], "Waiting.");
  EXPECT_EQ(told[1], file.string() + " names process " + std::to_string(::getpid()) +
                         " of another machine (machine id 00000000000000000000000000000001) as holding the "
                         "turn. If no Revovavoviv window or command is running, here or on another machine "
                         "that shares this folder, remove that file.");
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

}  // namespace
}  // namespace loader::store
