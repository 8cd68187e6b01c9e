// The window the launcher shows in place of its own when it will not open that one.
#include "app/message_window.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/drawing/accessibility.hpp"
#include "platform/fd.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "x11_windows.hpp"

// The test's own environment, copied below into the launched program's environment.
extern char** environ;

namespace loader::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// True when DISPLAY names a display; without one the window tests are skipped rather than failed.
bool has_display() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && *d != '\0';
}

// The message, its heading and its one button are what readers are told, and the window closes
// by that button's key.
TEST(MessageWindow, ShowsTheMessageAndCloses) {
  if (!has_display()) GTEST_SKIP() << "the window tests need a display; scripts/test.sh starts Xvfb";
  const std::string text = "The data home /srv/z is not yours alone: other users may change /srv/z.";
  std::vector<a11y::Node> nodes;
  long frames = 0;
  host::RunHooks hooks;
  // Frames 0 to 2 ask for the next frame at once. In frame 3 the frame's nodes are copied so that
  // the checks below can read them after the window has closed.
  hooks.after_draw = [&](host::WindowHost& h, long frame) {
    frames = frame + 1;
    if (frame >= 3) {
      const auto now = a11y::frame_nodes();
      nodes.assign(now.begin(), now.end());
      h.close();
    } else {
      h.request_repaint_after(0ms);
    }
  };
  auto shown = show_message_window(host::RendererKind::OpenGl, {"Revovavoviv cannot start", text}, hooks);
  ASSERT_TRUE(shown) << shown.error();
  // True when any node of that frame has exactly this role and this name.
  auto has = [&](a11y::Role role, const std::string& name) {
    return std::any_of(nodes.begin(), nodes.end(),
                       [&](const a11y::Node& n) { return n.role == role && n.name == name; });
  };
  EXPECT_TRUE(has(a11y::Role::Heading, "Revovavoviv cannot start"));
  EXPECT_TRUE(has(a11y::Role::Label, text));
  EXPECT_TRUE(has(a11y::Role::Button, "Close"));
}

// Started on a data home others may change, the launcher opens no window of its own and does not
// end in silence: standard error and a window of its own say why, and it ends with 1 once closed.
TEST(MessageWindow, TheLaunchersStartOnARefusedDataHomeSaysWhy) {
  if (!has_display()) GTEST_SKIP() << "the window tests need a display; scripts/test.sh starts Xvfb";
  testing::TempDir base;
  const fs::path home = base / "home";
  fs::create_directories(home);
  // Mode 0777 lets other users write to the home, which is the case the launcher refuses.
  ASSERT_EQ(::chmod(home.c_str(), 0777), 0);

  int err[2];
  // The read end is close-on-exec, so only the child's standard error (set by dup2, which leaves
  // the copy open across exec) reaches the program.
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  // Every entry but REVOVAVOVIV_HOME is kept and one pointing at the test's home is added, so the
  // child sees exactly one value.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("REVOVAVOVIV_HOME=")) env_strings.emplace_back(*e);
  env_strings.push_back("REVOVAVOVIV_HOME=" + home.string());
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = testing::launcher_program().string();
  char* argv[] = {program.data(), nullptr};
  const pid_t pid = ::fork();
  // In the child, standard error goes into the pipe. Exit code 127 shows that execve failed.
  if (pid == 0) {
    ::dup2(err[1], STDERR_FILENO);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(err[1]);
  // The parent has closed its write end, so the read reaches end of file once the child ends.
  platform::UniqueFd err_read(err[0]);
  std::string said;
  // The read runs on its own thread so a child writing a lot never blocks while the loops below
  // poll.
  std::thread reader([&] { said = platform::read_all(err_read.get()).value_or(""); });

  std::optional<int> code;
  // A non-blocking reap: the code is -1 when the child did not exit normally, and it keeps its
  // value on later calls.
  auto ended = [&] {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code.has_value();
  };
  XConnection x;
  bool shown = false;
  // Polls every 50 ms, for up to 60 s, until the child's window shows or the child ends.
  for (auto until = std::chrono::steady_clock::now() + 60s;
       !shown && !ended() && std::chrono::steady_clock::now() < until;) {
    shown = has_window(x.d, "Tollen", pid);
    if (!shown) std::this_thread::sleep_for(50ms);
  }
  // -2 in the message means the child had not ended.
  EXPECT_TRUE(shown) << "ended with " << code.value_or(-2);
  if (shown) ask_window_to_close(x.d, "Tollen", pid);
  for (auto until = std::chrono::steady_clock::now() + 60s;
       !ended() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  // A child still running after both waits is killed and reaped so that none outlives the test.
  if (!code) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // Joined only after the child has ended, so `said` holds all it wrote.
  reader.join();
  EXPECT_EQ(code, 1);
  // The expected text names the effective user's name and id.
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(said, "The data home " + home.string() + " is not yours alone: other users may change " +
                      home.string() + " (owner " + me->pw_name + ", user id " + std::to_string(::geteuid()) +
                      ", mode 0777). Change its mode (chmod go-w " + home.string() +
                      "), or choose another data home (REVOVAVOVIV_HOME).\n");
  // The refused start leaves no loader.lock in the home.
  EXPECT_FALSE(fs::exists(home / "loader.lock"));
}

}  // namespace
}  // namespace loader::app
