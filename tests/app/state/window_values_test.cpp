#include <gtest/gtest.h>

#include <thread>

#include "app/state/appearance.hpp"
#include "app/state/channel.hpp"
#include "app/state/history.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace loader::app {
namespace {

using namespace std::chrono_literals;
using loader::testing::LoopbackServer;
using loader::testing::read_text;
using loader::testing::TempDir;
using loader::testing::write_text;
using Clock = std::chrono::steady_clock;

// ---- play history ----------------------------------------------------------------------------

TEST(History, RoundTripsAsCompactJson) {
  TempDir home;
  History h{3600, 2, 1'700'000'000};
  save_history(home.path(), h);  // no cache folder yet: it is made
  EXPECT_EQ(read_text(home / "cache/history.json"),
            R"({"seconds":3600,"sessions":2,"last_played":1700000000})");
  EXPECT_EQ(read_history(home.path()), h);
  EXPECT_FALSE(std::filesystem::exists(home / "cache/history.json.tmp"));

  save_history(home.path(), History{});
  EXPECT_EQ(read_text(home / "cache/history.json"), R"({"seconds":0,"sessions":0,"last_played":null})");
  EXPECT_EQ(read_history(home.path()), History{});
}

TEST(History, UnreadableFilesGiveTheZeroHistoryAndAreLeftAlone) {
  for (std::string bad :
       {"", "not json", R"({"seconds":-1,"sessions":0,"last_played":null})",
        R"({"seconds":1,"sessions":1,"sessions":2,"last_played":null})", "{\"seconds\":\xff}"}) {
    TempDir home;
    write_text(home / "cache/history.json", bad);
    EXPECT_EQ(read_history(home.path()), History{}) << bad;
    EXPECT_EQ(read_text(home / "cache/history.json"), bad);
  }
  TempDir missing;
  EXPECT_EQ(read_history(missing.path()), History{});
}

TEST(History, FinishedSessionAddsWholeSecondsAndOneSession) {
  TempDir home;
  write_text(home / "cache/history.json", "damaged");
  History h = read_history(home.path());
  Clock::time_point start{};
  auto wall = std::chrono::system_clock::time_point{} + 1'700'000'123s;
  record_finished_session(h, start, start + 59900ms, wall);
  EXPECT_EQ(h, (History{59, 1, 1'700'000'123}));
  save_history(home.path(), h);
  EXPECT_EQ(read_history(home.path()), h);  // the damaged file was replaced

  // The monotonic clock going backwards counts nothing; a wall clock before 1970 writes null.
  record_finished_session(h, start + 10s, start, std::chrono::system_clock::time_point{} - 5s);
  EXPECT_EQ(h, (History{59, 2, std::nullopt}));
  save_history(home.path(), h);
  EXPECT_EQ(read_history(home.path()), h);

  History full{UINT64_MAX - 1, UINT32_MAX, std::nullopt};
  record_finished_session(full, start, start + 10s, wall);
  EXPECT_EQ(full.seconds, UINT64_MAX);
  EXPECT_EQ(full.sessions, UINT32_MAX);
}

TEST(History, AWriteThatCannotHappenKeepsTheHistoryInMemory) {
  TempDir home;
  write_text(home / "cache", "a file where the folder should be");
  History h;
  record_finished_session(h, Clock::time_point{}, Clock::time_point{} + 5s, std::chrono::system_clock::now());
  save_history(home.path(), h);
  EXPECT_EQ(h.sessions, 1u);
  EXPECT_EQ(read_text(home / "cache"), "a file where the folder should be");
}

// ---- appearance ------------------------------------------------------------------------------

TEST(Appearance, ParsesObjectsAndArraysStrictly) {
  const Appearance defaults{};
  struct Case {
    std::string text;
    std::optional<Appearance> expected;  // none: invalid
  };
  const Case cases[] = {
      {"{}", defaults},
      {" {\"schema\":2} ", Appearance{2, false, true, true}},
      {R"({"follow_mouse":true,"cursor_sparkle":false,"other":[1,{"x":null}]})",
       Appearance{1, true, true, false}},
      {R"([1,true,false])", Appearance{1, true, false, true}},
      {R"([])", defaults},
      {R"([1,true,false,true,true])", std::nullopt},
      {R"({"follow_mouse":"yes"})", std::nullopt},
      {R"({"idle_knight":true,"idle_knight":false})", std::nullopt},
      {R"({"schema":-1})", std::nullopt},
      {R"({"schema":4294967296})", std::nullopt},
      {R"({} x)", std::nullopt},
      {"\"text\"", std::nullopt},
      {"{\"other\":\"\xc3\x28\"}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_appearance(c.text);
    if (c.expected) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
}

net::DownloadClient loopback_client() {
  net::AgentOptions options;
  options.trust.ca_pem = loader::testing::test_ca_pem();
  return net::new_download_client(options);
}

TEST(Appearance, FetchKeepsOnlyValidSchemaOneDocumentsWithinTheLimit) {
  LoopbackServer server;
  auto client = loopback_client();
  auto base = server.base_url();
  server.serve("/appearance.json", R"({"follow_mouse":true})", "application/json");
  EXPECT_EQ(fetch_appearance(client, base, {}), (Appearance{1, true, true, true}));

  std::string padded = R"({"follow_mouse":true})";
  padded.resize(4096, ' ');
  server.serve("/appearance.json", padded, "application/json");
  EXPECT_TRUE(fetch_appearance(client, base, {}));
  server.serve("/appearance.json", padded + " ", "application/json");
  EXPECT_FALSE(fetch_appearance(client, base, {}));  // 4097 bytes

  server.serve("/appearance.json", R"({"schema":2})", "application/json");
  EXPECT_FALSE(fetch_appearance(client, base, {}));
  server.serve("/appearance.json", "{\"x\":\"\xff\"}", "application/json");
  EXPECT_FALSE(fetch_appearance(client, base, {}));
  server.serve_status("/appearance.json", 500, "{}");
  EXPECT_FALSE(fetch_appearance(client, base, {}));
}

TEST(Appearance, PollerSendsEachValidCopyAndEndsWhenTheWindowIsGone) {
  LoopbackServer server;
  server.serve("/appearance.json", R"({"idle_knight":false})", "application/json");
  auto [sender, receiver] = make_channel<Appearance>();
  std::atomic<int> repaints = 0;
  std::atomic<int> sleeps = 0;
  std::optional<Receiver<Appearance>> window(std::move(receiver));
  std::mutex window_mutex;
  std::vector<Appearance> seen;
  AppearancePoller poller{
      .sender = std::move(sender),
      .repaint = [&] { ++repaints; },
      .client = loopback_client(),
      .live_base = server.base_url(),
      .sleep =
          [&](std::chrono::seconds wait) {
            EXPECT_EQ(wait, 15s);
            std::lock_guard lock(window_mutex);
            if (++sleeps == 1) {
              // The first attempt failed (broken document): nothing was sent.
              EXPECT_FALSE(window->try_receive());
              server.serve("/appearance.json", R"({"idle_knight":false})", "application/json");
            } else if (sleeps == 2) {
              while (auto a = window->try_receive()) seen.push_back(*a);
              window.reset();  // the window closes
            }
          },
  };
  server.serve("/appearance.json", "{broken", "application/json");
  std::thread thread([&] { run_appearance_poller(std::move(poller)); });
  thread.join();  // ends at the send after the window closed
  EXPECT_EQ(sleeps, 2);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].idle_knight);
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(server.request_count("/appearance.json"), 3u);
}

TEST(Appearance, TheFrameAppliesOnlyTheLastWaitingCopy) {
  auto [sender, receiver] = make_channel<Appearance>();
  Appearance applied;
  take_latest_appearance(receiver, applied);
  EXPECT_EQ(applied, Appearance{});
  sender.send(Appearance{1, true, true, true});
  sender.send(Appearance{1, false, false, false});
  take_latest_appearance(receiver, applied);
  EXPECT_EQ(applied, (Appearance{1, false, false, false}));
}

TEST(Channel, SendsFailOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<std::string>();
  Sender<std::string> clone = sender;
  EXPECT_TRUE(clone.send("a"));
  EXPECT_TRUE(sender.send("b"));
  EXPECT_EQ(receiver.try_receive(), "a");
  { Receiver<std::string> gone = std::move(receiver); }
  EXPECT_FALSE(clone.send("c"));
  EXPECT_FALSE(Sender<std::string>{}.send("d"));
}

}  // namespace
}  // namespace loader::app
