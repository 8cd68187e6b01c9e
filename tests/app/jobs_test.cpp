#include "app/state/jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

namespace loader::app {
namespace {

using namespace std::chrono_literals;

// A blocking call that only a stop ends; true when it was stopped.
bool wait_for_stop(std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return cv.wait(lock, stop, [] { return false; }) || stop.stop_requested();
}

// What a job posts, read on the test's thread after the job ended.
struct Posts {
  std::mutex mutex;
  std::vector<std::string> messages;
  void post(std::string m) {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(m));
  }
};

TEST(Jobs, AJobStopsOnRequestAndPostsNothing) {
  JobRunner runner;
  auto posts = std::make_shared<Posts>();
  std::latch blocked(1);
  ASSERT_TRUE(runner.start([posts, &blocked](std::stop_token stop) {
    blocked.count_down();
    const bool stopped = wait_for_stop(stop);
    if (!stopped) posts->post("done");
  }));
  blocked.wait();
  EXPECT_EQ(runner.running(), 1u);
  runner.request_stop_all();
  EXPECT_TRUE(runner.join(60s));
  EXPECT_EQ(runner.running(), 0u);
  EXPECT_TRUE(posts->messages.empty());
}

TEST(Jobs, ClosingStopsEveryJobWithinTheBound) {
  JobRunner runner;
  std::latch blocked(3);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(runner.start([&blocked](std::stop_token stop) {
      blocked.count_down();
      EXPECT_TRUE(wait_for_stop(stop));
    }));
  blocked.wait();
  EXPECT_FALSE(runner.join(0ms));
  EXPECT_TRUE(runner.stop_and_wait(JOB_STOP_LIMIT));
  EXPECT_EQ(runner.running(), 0u);
}

// A job that does not look at its token is left behind once the bound has passed; it owns
// what it uses, so it finishes safely after the runner is gone.
TEST(Jobs, AJobThatIgnoresItsStopIsLeftBehindAndFinishesSafely) {
  auto release = std::make_shared<std::latch>(1);
  auto finished = std::make_shared<std::latch>(1);
  auto posts = std::make_shared<Posts>();
  std::weak_ptr<Posts> watch = posts;
  std::latch started(1);
  {
    JobRunner runner;
    ASSERT_TRUE(runner.start([posts, release, finished, &started](std::stop_token stop) {
      started.count_down();
      release->wait();
      posts->post(stop.stop_requested() ? "stopped" : "running");
      finished->count_down();
    }));
    started.wait();
    EXPECT_FALSE(runner.stop_and_wait(1ms));
    EXPECT_EQ(runner.running(), 1u);
  }
  posts.reset();
  EXPECT_FALSE(watch.expired()) << "the job keeps what it captured";
  release->count_down();
  finished->wait();
}

}  // namespace
}  // namespace loader::app
