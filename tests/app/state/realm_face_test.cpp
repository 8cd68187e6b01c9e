/*
 * Checks two things the launcher keeps fresh in the background: the realm's status and the
 * account's face picture. Each one starts a job through ask_realm_if_due or refresh_face;
 * StateFixture records that job as a thread instead of running it. A test then runs the thread
 * with run_last_thread and applies the posted message with drain_task_messages. The realm cases
 * cover throttling, the remembered route and answers that arrive after the route changed. The face
 * cases cover fetching over TLS from a loopback texture host, the on-disk cache, failures that
 * stay silent, stopped jobs and faces from the local skin library. A last case builds a window
 * over a damaged skin library.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/state/launcher_state.hpp"
#include "state_fixture.hpp"
#include "support/http_server.hpp"
#include "support/ping_server.hpp"
#include "support/temp_dir.hpp"
#include "wardrobe/catalogue.hpp"
#include "wardrobe/face.hpp"
#include "wardrobe/png.hpp"
#include "wardrobe/skins.hpp"

namespace loader::app {
namespace {

using namespace std::chrono_literals;
using loader::app::testing::play_fields;
using loader::app::testing::StateFixture;
using loader::testing::answer_with;
using loader::testing::closed_port;
using loader::testing::LoopbackServer;
using loader::testing::PingScript;
using loader::testing::PingServer;
using loader::testing::ScopedEnv;
using loader::testing::TempDir;
using loader::testing::Tls;
using loader::testing::write_text;
using Kind = game::RealmStatus::Kind;

// Short ping limits used by every realm window built through realm_config.
const game::PingLimits FAST{500ms, 500ms, 2000ms};

// The first endpoint is used by default (the proxy). A realm-route.json reading "direct" switches
// asking to the second.
WindowConfig realm_config(std::string proxy, std::string direct) {
  WindowConfig c;
  c.realm_endpoints = {std::move(proxy), std::move(direct)};
  c.ping_limits = FAST;
  return c;
}

// Exactly one job must be queued. It is run on the test thread, and its message is drained so the
// answer is applied to play state before the assertions.
void probe(StateFixture& f) {
  ASSERT_EQ(f.effects->threads.size(), 1u);
  f.effects->run_last_thread();
  f->drain_task_messages();
}

TEST(RealmAsk, WithoutAnAddressNothingIsAsked) {
  // The variable is given no value for this scope, so the endpoint can come only from the window
  // config, and a default config has none.
  ScopedEnv server("REVOVAVOVIV_SERVER", nullptr);
  StateFixture f;
  EXPECT_FALSE(f->play.realm_endpoint);
  EXPECT_EQ(f->play.realm_status.kind, Kind::Solo);
  ask_realm_if_due(*f);
  EXPECT_TRUE(f.effects->threads.empty());
}

TEST(RealmAsk, AsksAtMostEveryThirtySecondsAndShowsTheAnswer) {
  ScopedEnv server("REVOVAVOVIV_SERVER", nullptr);
  PingServer proxy(answer_with(R"({"description":"Hello","players":{"online":3,"max":20}})"));
  StateFixture f(realm_config(proxy.address(), "127.0.0.1:" + std::to_string(closed_port())));
  EXPECT_EQ(f->play.realm_endpoint, proxy.address());
  EXPECT_EQ(f->play.realm_status.kind, Kind::Asking);
  ask_realm_if_due(*f);
  ask_realm_if_due(*f);  // twice in one frame: one probe
  EXPECT_TRUE(f->play.realm_ask_running);
  probe(f);
  EXPECT_FALSE(f->play.realm_ask_running);
  EXPECT_EQ(f->play.realm_status, (game::RealmStatus{Kind::Open, 3, 20}));
  EXPECT_EQ(f->play.realm_description, "Hello");
  // Exactly one derive follows an applied answer.
  EXPECT_EQ(f.counts.derived, 1);

  f.effects->clock += 30s;
  ask_realm_if_due(*f);  // 30 s exactly is not enough
  EXPECT_TRUE(f.effects->threads.empty());
  f.effects->clock += 1ms;
  // Just past the 30-second mark a probe is due, but a running game holds it back; removing the
  // game lets the next call ask.
  play_fields(*f).game = std::make_unique<testing::FakeGame>();
  ask_realm_if_due(*f);
  EXPECT_TRUE(f.effects->threads.empty());
  play_fields(*f).game.reset();
  ask_realm_if_due(*f);
  probe(f);
  // Two connections in total: the throttled and game-blocked calls opened none.
  EXPECT_EQ(proxy.connections(), 2);
}

TEST(RealmAsk, AskingTheBuiltInEndpointFollowsTheRememberedRoute) {
  ScopedEnv server("REVOVAVOVIV_SERVER", nullptr);
  PingServer direct(answer_with(R"({"players":{"online":1,"max":5}})"));
  auto dead = "127.0.0.1:" + std::to_string(closed_port());
  StateFixture f(realm_config(dead, direct.address()));
  // The remembered route sends the ask past the dead proxy endpoint to the direct one, and
  // realm_endpoint reports the one actually used.
  write_text(f.home / "realm-route.json", R"("direct")");
  ask_realm_if_due(*f);
  probe(f);
  EXPECT_EQ(f->play.realm_endpoint, direct.address());
  EXPECT_EQ(f->play.realm_status, (game::RealmStatus{Kind::Open, 1, 5}));

  // Nobody answers: not answering, without a word to the player.
  StateFixture silent(realm_config(dead, dead));
  ask_realm_if_due(*silent);
  probe(silent);
  // A closed port on both routes gives NotAnswering, leaves no stored answer and raises no notice
  // or status error.
  EXPECT_EQ(silent->play.realm_status.kind, Kind::NotAnswering);
  EXPECT_FALSE(silent->play.realm_answer);
  EXPECT_TRUE(silent->notices.empty());
  EXPECT_FALSE(silent->status_error);
}

TEST(RealmAsk, AnAnswerForARouteThatChangedMeanwhileIsDropped) {
  ScopedEnv server("REVOVAVOVIV_SERVER", nullptr);
  // The answer comes a little after the request: the route changes in between.
  PingScript slow = answer_with(R"({"players":{"online":3,"max":20}})");
  // The pause gives the test time to rewrite the route file while the ask is in flight.
  slow.chunks.front().pause_before = 300ms;
  PingServer proxy(slow);
  StateFixture f(realm_config(proxy.address(), "127.0.0.1:1"));
  ask_realm_if_due(*f);
  ASSERT_EQ(f.effects->threads.size(), 1u);
  // The queued job is moved onto a real thread so that it runs concurrently with the test rather
  // than synchronously through run_last_thread.
  std::thread ask(std::move(f.effects->threads.back()));
  f.effects->threads.clear();
  // Waiting until the server has the request ensures the route changes after the ask was sent, not
  // before it started.
  ASSERT_TRUE(proxy.wait_for_request());
  write_text(f.home / "realm-route.json", R"("direct")");
  ask.join();
  f->drain_task_messages();
  EXPECT_FALSE(f->play.realm_ask_running);
  EXPECT_EQ(f->play.realm_status.kind, Kind::Asking);
  // The stale answer is dropped: the ask is marked finished, the status stays Asking, and nothing
  // is derived.
  EXPECT_EQ(f.counts.derived, 0);
}

// ---- face ------------------------------------------------------------------------------------

std::string skin_png(std::uint8_t shade) {
  // A 64 by 64 RGBA picture, 64 * 64 * 4 = 16384 bytes, every byte set to the shade, encoded as
  // PNG; the encoder's result is dereferenced on the assumption that it succeeds.
  wardrobe::RgbaPicture picture{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, shade)};
  return *wardrobe::encode_png_rgba(picture);
}

struct TextureHost {
  LoopbackServer server{Tls::On};
  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
  WindowConfig config() const {
    WindowConfig c;
    c.texture_host = host();
    c.texture_trust.ca_pem = server.ca_pem();
    return c;
  }
};

TEST(Face, TheAccountsSkinIsFetchedOnceThenCached) {
  TextureHost textures;
  const std::string id(64, 'b');
  textures.server.serve("/texture/" + id, skin_png(90), "image/png");
  StateFixture f(textures.config());
  // An old face of another skin is cleared from the cache by the fetch.
  write_text(f.home / "cache/face-old.rgba", std::string(256, 'x'));
  auto address = "http://" + textures.host() + "/texture/" + id;  // fetched over https
  // The account's skin address becomes the face key; the first refresh_face sets the key and
  // queues one job but shows no picture yet.
  f->accounts.account = auth::Account{"Steve", "0123abcd", address};
  refresh_face(*f);
  EXPECT_EQ(f->accounts.face_key, address);
  EXPECT_FALSE(f->accounts.face_picture);
  refresh_face(*f);  // same key: nothing more
  ASSERT_EQ(f.effects->threads.size(), 1u);
  f.effects->run_last_thread();
  f->drain_task_messages();
  ASSERT_TRUE(f->accounts.face_picture);
  // 256 bytes is an 8 by 8 face at 4 bytes per pixel.
  EXPECT_EQ(static_cast<testing::FakeTexture&>(*f->accounts.face_picture).rgba.size(), 256u);
  EXPECT_FALSE(std::filesystem::exists(f.home / "cache/face-old.rgba"));
  EXPECT_TRUE(wardrobe::load_cached_face(f.home.path(), "0123abcd", address));

  // A new window finds the face in the cache (read on a job): no request.
  StateFixture again(textures.config());
  // The second window gets the first one's cache, so its job reads the face from disk; the
  // server's count of one request proves it did not fetch again.
  std::filesystem::copy(f.home / "cache", again.home / "cache");
  again->accounts.account = f->accounts.account;
  refresh_face(*again);
  ASSERT_EQ(again.effects->threads.size(), 1u);
  again.effects->run_last_thread();
  again->drain_task_messages();
  EXPECT_TRUE(again->accounts.face_picture);
  EXPECT_EQ(textures.server.request_count("/texture/" + id), 1u);

  // The account loses its skin address: the face goes.
  again->accounts.account->skin.reset();
  refresh_face(*again);
  EXPECT_FALSE(again->accounts.face_picture);
  EXPECT_FALSE(again->accounts.face_key);
}

TEST(Face, FetchFailuresAreDroppedWithoutAWord) {
  TextureHost textures;
  const std::string big(64, 'c'), bad(64, 'd');
  // 262145 bytes is one byte past 256 KiB (262144) and is refused as too large. The "bad" texture
  // is served as PNG but cannot be decoded.
  textures.server.serve("/texture/" + big, std::string(262'145, 'x'), "image/png");
  textures.server.serve("/texture/" + bad, "not a png", "image/png");
  struct Case {
    std::string address;
    std::string text;
  };
  // The first address names a host other than the configured texture host and is refused by that
  // check. The third asks for an id the server does not serve.
  const Case cases[] = {
      {"https://elsewhere.example/texture/" + big, "The skin is not on Mojang's texture host."},
      {"https://" + textures.host() + "/texture/" + big, "The skin picture is too large."},
      {"https://" + textures.host() + "/texture/" + std::string(64, 'e'),
       "The skin could not be downloaded."},
  };
  for (const auto& c : cases) {
    StateFixture f(textures.config());
    // run_skin_fetch is called directly on the test thread, so its FaceReady message can be read
    // straight from the task receiver and its error text checked.
    run_skin_fetch(f->job_link(), SkinFetch{f.home.path(), "0123abcd", c.address, textures.host(),
                                            f->config().texture_trust});
    auto message = f->task_receiver.try_receive();
    ASSERT_TRUE(message);
    auto& ready = std::get<message::FaceReady>(*message);
    ASSERT_FALSE(ready.face);
    EXPECT_EQ(ready.face.error(), c.text) << c.address;
  }
  StateFixture f(textures.config());
  f->accounts.account = auth::Account{"Steve", "0123abcd", "https://" + textures.host() + "/texture/" + bad};
  // An undecodable picture, fetched through the normal refresh path, leaves no face and posts no
  // notice.
  refresh_face(*f);
  f.effects->run_last_thread();
  f->drain_task_messages();
  EXPECT_FALSE(f->accounts.face_picture);
  EXPECT_TRUE(f->notices.empty());
}

// The window closing stops the fetch: nothing is downloaded and nothing is posted.
TEST(Face, AStoppedFetchEndsWithoutAWord) {
  TextureHost textures;
  const std::string id(64, 'f');
  textures.server.serve("/texture/" + id, skin_png(90), "image/png");
  StateFixture f(textures.config());
  f->accounts.account = auth::Account{"Steve", "0123abcd", "https://" + textures.host() + "/texture/" + id};
  refresh_face(*f);
  ASSERT_EQ(f.effects->threads.size(), 1u);
  // The stop is requested before the job runs, so the job neither posts a message nor writes the
  // face cache.
  f.effects->stop_jobs.request_stop();
  f.effects->run_last_thread();
  EXPECT_FALSE(f->task_receiver.try_receive());
  EXPECT_FALSE(wardrobe::load_cached_face(f.home.path(), "0123abcd", *f->accounts.account->skin));
}

TEST(Face, WithoutAnAccountTheWornLibrarySkinsFaceShowsAtOnce) {
  StateFixture f;
  TempDir files;
  write_text(files / "Mine.png", skin_png(40));
  auto library = wardrobe::held_skin_library(f.home.path());
  auto id = wardrobe::import_skin_file(library, f.home.path(), files / "Mine.png");
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(wardrobe::select_skin(library, f.home.path(), *id));
  // The skin is imported and selected before build, so construction picks it up and names the
  // picker after the file stem "Mine".
  f.build();
  EXPECT_EQ(f->wardrobe.skin_picker.picked, *id);
  EXPECT_EQ(f->wardrobe.skin_picker.name_field, "Mine");
  // Painted as the window opens, before its first frame.
  EXPECT_EQ(f->accounts.face_key, "local:" + *id);
  ASSERT_TRUE(f->accounts.face_picture);
  refresh_face(*f);
  EXPECT_TRUE(f.effects->threads.empty());

  // Later the skin is cut on a job (the frame reads no skin), the face shown staying meanwhile;
  // an unreadable skin leaves no face.
  std::filesystem::remove(f.home / "skins" / (*id + ".png"));
  // Clearing the key forces refresh_face to recut the face on a job. The old picture stays shown
  // until that job's message is drained; because the skin file was removed, the job then yields no
  // face.
  f->accounts.face_key.reset();
  refresh_face(*f);
  EXPECT_TRUE(f->accounts.face_picture);
  ASSERT_EQ(f.effects->threads.size(), 1u);
  f.effects->run_last_thread();
  f->drain_task_messages();
  EXPECT_FALSE(f->accounts.face_picture);
}

// The face of the account last stored shows from the start when the cache keeps it, and stays
// until the keyring answers; an account no longer signed in then leaves it for the library's.
TEST(Face, TheStoredAccountsCachedFaceShowsAtOnceUntilTheKeyringAnswers) {
  StateFixture f;
  const std::string address = "https://textures.example/texture/" + std::string(64, 'a');
  // The stored account file and a cached face at face_cache_path for the same id and address let
  // build show the face without any job.
  ASSERT_TRUE(auth::write_account_file(f.home.path(), auth::Account{"Steve", "0123abcd", address}));
  write_text(wardrobe::face_cache_path(f.home.path(), "0123abcd", address), std::string(256, '\x30'));
  f.build();
  EXPECT_EQ(f->accounts.face_key, address);
  ASSERT_TRUE(f->accounts.face_picture);
  refresh_face(*f);
  EXPECT_EQ(f->accounts.face_key, address);
  EXPECT_TRUE(f->accounts.face_picture);
  EXPECT_TRUE(f.effects->threads.empty());

  // The keyring answering with no account makes the next refresh_face drop both the key and the
  // picture. With no library skin picked, no other face replaces them.
  f->apply_task_message(message::AccountRead{std::nullopt, 1});
  refresh_face(*f);
  EXPECT_FALSE(f->accounts.face_key);
  EXPECT_FALSE(f->accounts.face_picture);
}

TEST(Construction, ADamagedSkinLibraryStillGivesAWorkingWindow) {
  StateFixture f;
  // The damaged library file is left unchanged; the window starts with an empty library flagged as
  // failed, the built-in cape catalogue, and no notice.
  write_text(f.home / "skins/library.json", "{damaged");
  f.build();
  EXPECT_TRUE(f->wardrobe.skin_picker.library.skins.empty());
  EXPECT_TRUE(f->wardrobe.skin_picker.library.load_failure);
  EXPECT_FALSE(f->wardrobe.skin_picker.picked);
  EXPECT_EQ(f->wardrobe.cape_picker.catalogue, wardrobe::builtin_catalogue());
  EXPECT_FALSE(f->wardrobe.cape_picker.catalogue.empty());
  EXPECT_EQ(f->wardrobe.cape_picker.category, "All");
  EXPECT_TRUE(f->wardrobe.cape_picker.show_catalogue);
  EXPECT_TRUE(f->notices.empty());
  EXPECT_EQ(loader::testing::read_text(f.home / "skins/library.json"), "{damaged");
}

}  // namespace
}  // namespace loader::app
