#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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

TEST(LockFile, SecondOpenerIsRefusedAndDescriptorIsCloseOnExec) {
  testing::TempDir dir;
  auto first = LockFile::open(dir / "loader.lock");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->try_lock_exclusive(), LockResult::Taken);
  EXPECT_TRUE(::fcntl(first->fd(), F_GETFD) & FD_CLOEXEC);
  // flock locks belong to the open file description: a second open, even in this process, is refused.
  auto second = LockFile::open(dir / "loader.lock");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->try_lock_exclusive(), LockResult::HeldElsewhere);
  first->close();
  EXPECT_EQ(second->try_lock_exclusive(), LockResult::Taken);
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
