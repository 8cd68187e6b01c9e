/*
 * Tests how the appearance document is read, fetched and handed to the window. The
 * `parse_appearance` cases fix the parser's rules. A loopback HTTPS server checks what
 * `fetch_appearance` keeps. A poller runs on a thread, and its injected `sleep` steers each round.
 * The last two tests check how the frame drains the channel, and that sends fail once the receiver
 * is gone.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/state/appearance.hpp"
#include "app/state/channel.hpp"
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

// ---- appearance ------------------------------------------------------------------------------

TEST(Appearance, ParsesObjectsAndArraysStrictly) {
  const Appearance defaults{};
  struct Case {
    std::string text;
    std::optional<Appearance> expected;  // none: invalid
  };
  // Unknown keys are skipped, even nested ones. A short array fills fields by position. Duplicate
  // keys, wrong types, a schema outside 32-bit unsigned range, trailing text, a bare string,
  // invalid UTF-8 and empty input all fail.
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
      // The streamed message is only evaluated when the assertion fails, so `error()` is read only
      // on a failed parse.
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
}

// Trusting the test CA lets the client verify the loopback server's certificate.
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
  // Padding to exactly 4096 bytes is still accepted; one more byte goes over the limit.
  padded.resize(4096, ' ');
  server.serve("/appearance.json", padded, "application/json");
  EXPECT_TRUE(fetch_appearance(client, base, {}));
  server.serve("/appearance.json", padded + " ", "application/json");
  EXPECT_FALSE(fetch_appearance(client, base, {}));  // 4097 bytes

  // This parses as valid, but fetching keeps only schema 1.
  server.serve("/appearance.json", R"({"schema":2})", "application/json");
  EXPECT_FALSE(fetch_appearance(client, base, {}));
  server.serve("/appearance.json", "{\"x\":\"\xff\"}", "application/json");
  EXPECT_FALSE(fetch_appearance(client, base, {}));
  // A 500 status is refused even though its body `{}` would parse.
  server.serve_status("/appearance.json", 500, "{}");
  EXPECT_FALSE(fetch_appearance(client, base, {}));
}

TEST(Appearance, PollerSendsEachValidCopyAndEndsWhenTheWindowIsGone) {
  LoopbackServer server;
  server.serve("/appearance.json", R"({"idle_knight":false})", "application/json");
  auto [sender, receiver] = make_channel<Appearance>();
  std::atomic<int> repaints = 0;
  std::atomic<int> sleeps = 0;
  // The receiver sits in an optional so that `reset()` can drop it, which is how the test closes
  // the window.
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
  // Round one fetches the broken document and sends nothing; the first sleep then serves a valid
  // one. Round two sends one copy and repaints once; the second sleep drains it and closes the
  // window. Round three's send fails, so the poller returns: three requests, two sleeps.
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
  // With nothing waiting, `applied` keeps its value.
  take_latest_appearance(receiver, applied);
  EXPECT_EQ(applied, Appearance{});
  sender.send(Appearance{1, true, true, true});
  sender.send(Appearance{1, false, false, false});
  // Both copies are drained and only the later one is applied.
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
  // A default-constructed sender has no receiver and fails too.
  EXPECT_FALSE(Sender<std::string>{}.send("d"));
}

}  // namespace
}  // namespace loader::app
