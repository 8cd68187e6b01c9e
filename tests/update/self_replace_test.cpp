#include "update/self_replace.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/step_seam.hpp"
#include "support/killed_at.hpp"
#include "support/temp_dir.hpp"

namespace loader::update {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// A "program" that records its arguments and one variable of its environment, then ends.
std::string recorder_script(const fs::path& record) {
  return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" \"home=$REVOVAVOVIV_HOME\" > '" + record.string() + "'\n";
}

// The started program writes its record a moment later; the limit only keeps a broken start
// from hanging the test.
bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 6000; ++i) {
    std::error_code ec;
    if (fs::file_size(path, ec) > 0 && !ec) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class Replace : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(new_program, recorder_script(dir / "record"));
    ::chmod(new_program.c_str(), 0755);
    write_text(old_program, "old program");
    ::chmod(old_program.c_str(), 0755);
    seams.own_program = [this]() -> std::expected<fs::path, std::error_code> { return new_program; };
  }
  std::vector<std::string> record() {
    EXPECT_TRUE(wait_for_file(dir / "record"));
    std::vector<std::string> lines;
    std::string text = read_text(dir / "record");
    for (std::size_t at = 0; at < text.size();) {
      auto end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

  testing::TempDir dir;
  fs::path new_program = dir / "live/x/files/Revovavoviv";
  fs::path old_program = dir / "app/Revovavoviv";
  ReplaceSeams seams;
};

TEST_F(Replace, WaitsForTheOldLauncherSwapsAndStartsTheUsualPlace) {
  write_text(dir / "app/previous", "an older one");
  testing::ScopedEnv home("REVOVAVOVIV_HOME", "/data/home");
  // A child standing for the old launcher: it runs until its pipe closes, which happens only
  // once the new launcher has begun to wait for it.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t old = ::fork();
  ASSERT_GE(old, 0);
  if (old == 0) {
    ::close(pipe_fds[1]);
    char c;
    while (::read(pipe_fds[0], &c, 1) != 0) {
    }
    ::_exit(0);
  }
  ::close(pipe_fds[0]);
  auto old_has_ended = [old] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(old), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == old;
  };
  bool old_may_end = false;
  auto let_old_end = [&] {
    if (!std::exchange(old_may_end, true)) ::close(pipe_fds[1]);
  };
  bool swapped_while_old_ran = false;
  ReplaceSeams real_wait = seams;
  real_wait.wait = [&](std::uint32_t pid, std::chrono::milliseconds limit) {
    let_old_end();
    return wait_for_process_exit(pid, limit);
  };
  real_wait.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
    swapped_while_old_ran |= !old_has_ended();
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  const auto replaced = replace_launcher(static_cast<std::uint32_t>(old), old_program, true, real_wait);
  let_old_end();
  ::waitpid(old, nullptr, 0);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_FALSE(swapped_while_old_ran);

  EXPECT_EQ(read_text(old_program), read_text(new_program));
  EXPECT_EQ(read_text(dir / "app/previous"), "old program");
  EXPECT_FALSE(fs::exists(dir / "app/update"));
  struct stat st {};
  ::stat(old_program.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(record(), (std::vector<std::string>{old_program.string(), "--live-managed", "--background",
                                                "home=/data/home"}));
}

TEST_F(Replace, AProcessThatIsGoneIsNotWaitedFor) {
  // A pid that no process holds: reap a child to get one.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // A wait that ignored this would outlast the test's own time limit.
  EXPECT_EQ(wait_for_process_exit(static_cast<std::uint32_t>(gone), 1h), ProcessWait::Ended);

  // A process that keeps running is still running when the wait ends.
  EXPECT_EQ(wait_for_process_exit(static_cast<std::uint32_t>(::getpid()), 50ms), ProcessWait::StillRunning);
}

TEST_F(Replace, AnOldLauncherStillOpenStopsEverything) {
  bool started = false;
  seams.wait = [](std::uint32_t, std::chrono::milliseconds limit) {
    EXPECT_EQ(limit, 60'000ms);
    return ProcessWait::StillRunning;
  };
  seams.start = [&](const fs::path&,
                    const std::vector<std::string>&) -> std::expected<void, std::error_code> {
    started = true;
    return {};
  };
  EXPECT_EQ(replace_launcher(1, old_program, false, seams).error(), OLD_LAUNCHER_STILL_OPEN);
  EXPECT_FALSE(started);
  EXPECT_EQ(read_text(old_program), "old program");
  EXPECT_FALSE(fs::exists(dir / "app/update"));
}

TEST_F(Replace, ASwapFailingHalfWayRestoresTheOldProgramAndStartsTheNewOneWhereItIs) {
  testing::ScopedEnv home("REVOVAVOVIV_HOME", nullptr);
  seams.wait = [](std::uint32_t, std::chrono::milliseconds) { return ProcessWait::Ended; };
  seams.rename = [&](const fs::path& from, const fs::path& to) -> std::error_code {
    if (from.filename() == "update") return std::make_error_code(std::errc::permission_denied);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  ASSERT_TRUE(replace_launcher(1, old_program, false, seams));
  EXPECT_EQ(read_text(old_program), "old program");
  // Nothing of the failed swap stays beside the launcher (after a full disk, a partial copy would).
  EXPECT_FALSE(fs::exists(dir / "app/update"));
  EXPECT_FALSE(fs::exists(dir / "app/previous"));
  EXPECT_EQ(record(), (std::vector<std::string>{new_program.string(), "--live-managed", "home="}));
}

// A write-back error while a copy of the swap is flushed means it may never reach the disk: the
// swap does not go on with it (neither the new program's copy nor, where no links are made, the
// old one's), and the new program starts from where it is.
TEST_F(Replace, ACopyThatCannotBeFlushedIsNeverSwappedIn) {
  testing::ScopedEnv home("REVOVAVOVIV_HOME", nullptr);
  seams.wait = [](std::uint32_t, std::chrono::milliseconds) { return ProcessWait::Ended; };
  for (const bool linked : {true, false}) {
    SCOPED_TRACE(linked);
    if (!linked)
      seams.link = [](const fs::path&, const fs::path&) {
        return std::make_error_code(std::errc::operation_not_permitted);
      };
    // The first flush is the new program's copy; without links the second is the old one's.
    static int flushes;
    flushes = 0;
    static bool fail_the_first;
    fail_the_first = linked;
    core::set_failure_hook([](std::string_view step) {
      if (step != "flush_file") return std::error_code{};
      const bool fail = ++flushes == (fail_the_first ? 1 : 2);
      return fail ? std::make_error_code(std::errc::io_error) : std::error_code{};
    });
    fs::remove(dir / "record");
    ASSERT_TRUE(replace_launcher(1, old_program, false, seams));
    core::set_failure_hook(nullptr);
    EXPECT_EQ(read_text(old_program), "old program");
    EXPECT_FALSE(fs::exists(dir / "app/update"));
    EXPECT_EQ(record(), (std::vector<std::string>{new_program.string(), "--live-managed", "home="}));
  }
}

// A kill or a power cut at any moment of the swap leaves a program at the launcher's path, the
// old one or the new, and the next replacement finishes the swap.
TEST_F(Replace, AProgramStandsAtTheLaunchersPathAtEveryStepOfTheSwap) {
  seams.wait = [](std::uint32_t, std::chrono::milliseconds) { return ProcessWait::Ended; };
  seams.start = [](const fs::path&, const std::vector<std::string>&) -> std::expected<void, std::error_code> {
    return {};
  };
  // Right after each rename of the swap is a moment a kill may come too.
  seams.rename = [](const fs::path& from, const fs::path& to) -> std::error_code {
    std::error_code ec;
    fs::rename(from, to, ec);
    core::step_reached("renamed");
    return ec;
  };
  const std::string new_bytes = read_text(new_program);
  for (const std::string step :
       {"self_replace:copied", "self_replace:kept", "renamed", "self_replace:swapped"}) {
    SCOPED_TRACE(step);
    write_text(old_program, "old program");
    ::chmod(old_program.c_str(), 0755);
    ASSERT_EQ(testing::run_killed_at(step, [&] { (void)replace_launcher(1, old_program, false, seams); }),
              testing::Interrupted::AtStep);
    ASSERT_TRUE(fs::is_regular_file(old_program));
    const std::string standing = read_text(old_program);
    EXPECT_TRUE(standing == "old program" || standing == new_bytes) << standing;
    EXPECT_EQ(::access(old_program.c_str(), X_OK), 0);

    ASSERT_TRUE(replace_launcher(1, old_program, false, seams));
    EXPECT_EQ(read_text(old_program), new_bytes);
    EXPECT_EQ(read_text(dir / "app/previous"), standing);
    EXPECT_FALSE(fs::exists(dir / "app/update"));
  }

  // Where the file system makes no links, the previous program is a copy.
  write_text(old_program, "old program");
  seams.link = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::operation_not_permitted);
  };
  ASSERT_TRUE(replace_launcher(1, old_program, false, seams));
  EXPECT_EQ(read_text(old_program), new_bytes);
  EXPECT_EQ(read_text(dir / "app/previous"), "old program");
}

TEST_F(Replace, TheSamePathForBothStillSwapsAndAStartFailureIsReported) {
  seams.wait = [](std::uint32_t, std::chrono::milliseconds) { return ProcessWait::Ended; };
  seams.own_program = [this]() -> std::expected<fs::path, std::error_code> { return old_program; };
  write_text(old_program, recorder_script(dir / "record"));
  ASSERT_TRUE(replace_launcher(1, old_program, false, seams));
  EXPECT_EQ(read_text(dir / "app/previous"), read_text(old_program));
  EXPECT_EQ(record().at(0), old_program.string());

  seams.start = [](const fs::path&, const std::vector<std::string>&) -> std::expected<void, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  };
  EXPECT_EQ(replace_launcher(1, old_program, false, seams).error(),
            std::make_error_code(std::errc::permission_denied).message());
}

}  // namespace
}  // namespace loader::update
