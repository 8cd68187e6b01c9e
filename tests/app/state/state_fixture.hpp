// A headless window state on a temporary data home, with fake effects and counted hooks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/state/launcher_state.hpp"
#include "fake_effects.hpp"
#include "support/temp_dir.hpp"

namespace loader::app {

// Play's fields, for a test to put the window where it wants it (a game running, a play starting)
// without the events that lead there.
struct PlayFlowForTests {
  static auto& fields(PlayFlow& play) { return play.f_; }
};

}  // namespace loader::app

namespace loader::app::testing {

inline auto& play_fields(LauncherState& state) {
  return PlayFlowForTests::fields(state.play_flow);
}

// Runs the jobs started since, then applies what they sent, as the next frames do, until no job
// is left (applying a message may start another).
inline void finish_jobs(FakeEffects& effects, LauncherState& state) {
  do {
    while (!effects.threads.empty()) effects.run_last_thread();
    state.drain_task_messages();
  } while (!effects.threads.empty());
}

struct StateFixture {
  loader::testing::TempDir home;
  std::shared_ptr<FakeEffects> effects = std::make_shared<FakeEffects>();
  HookCounts counts;
  std::unique_ptr<LauncherState> state;
  std::vector<std::function<void()>> construction_threads;
  // None: a desktop where every dialog is cancelled. Set it, then build again, for another.
  std::shared_ptr<Desktop> desktop;

  explicit StateFixture(WindowConfig config = {}, const char* page = nullptr, bool background = false) {
    build(std::move(config), page, background);
  }
  void build(WindowConfig config = {}, const char* page = nullptr, bool background = false) {
    state.reset();
    effects->threads.clear();
    // As the process's entry reads it, so that a test's own variables count.
    config.environment = read_window_environment();
    config.environment.start_page = start_page_from(page);
    config.environment.started_in_background = background;
    state = std::make_unique<LauncherState>(WindowSetup{
        .store = store::load_settings(home.path()),
        .effects = effects,
        .config = std::move(config),
        .hooks = counting_hooks(counts),
        .desktop = desktop,
    });
    // Construction starts the appearance poller and the first jobs; tests run only the jobs
    // they start, or take these from here.
    construction_threads = std::exchange(effects->threads, {});
  }
  // Forgets the live sync the construction started (its job never runs), for tests that
  // start syncs of their own.
  void forget_construction_sync() {
    if (!state->job_progress) return;
    construction_threads.pop_back();
    state->job_progress.reset();
    counts = {};
  }
  void finish_jobs() { testing::finish_jobs(*effects, *state); }
  std::vector<std::string> notice_texts() const {
    std::vector<std::string> texts;
    for (const auto& n : state->notices) texts.push_back(n.text);
    return texts;
  }
  LauncherState& operator*() { return *state; }
  LauncherState* operator->() { return state.get(); }
};

}  // namespace loader::app::testing
