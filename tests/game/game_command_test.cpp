#include "game/game_command.hpp"

#include <gtest/gtest.h>

#include "characters/roster.hpp"
#include "core/digest.hpp"
#include "record_encoder/record_encoder.hpp"
#include "support/temp_dir.hpp"
#include "wardrobe/capes.hpp"
#include "wardrobe/png_maker.hpp"
#include "wardrobe/skins.hpp"

namespace loader::game {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const fs::path HOME = "/data/home";
const fs::path BUNDLE = "/data/home/versions/1.0.0";

// Without a stored account: the hand-off files are named by the offline name.
GameCommand command_for(const fs::path& home, const fs::path& bundle, const store::Settings& settings,
                        const std::optional<fs::path>& session, const LaunchTarget& target) {
  static platform::MemoryCredentialStore memory;
  return build_game_command(home, bundle, settings, session, target, &memory);
}

Args fixed_args() {
  return {"--resources",
          "/data/home/prepared/26.3",
          "--game-dir",
          "/data/home/game",
          "--home",
          "/data/home/logs",
          "--width",
          "1280",
          "--height",
          "720",
          "--render-distance",
          "12"};
}

Args tail(const GameCommand& c) {
  return Args(c.args.begin() + 12, c.args.end());
}

std::optional<std::string> env_of(const GameCommand& c, std::string_view name) {
  for (const auto& [k, v] : c.env)
    if (k == name) return v;
  return std::nullopt;
}

TEST(GameCommand, OfflineStartWithDefaults) {
  store::Settings settings;
  auto c = command_for(HOME, BUNDLE, settings, std::nullopt, LaunchNothing{});
  EXPECT_EQ(c.program, BUNDLE / "vantide-client");
  EXPECT_EQ(c.current_dir, HOME / "game");
  Args want = fixed_args();
  want.push_back("--developer-single-player");
  EXPECT_EQ(c.args, want);
  EXPECT_EQ(c.env_remove, (Args{"VANTIDE_SHADER_PACK", "VANTIDE_OFFLINE_SKIN", "VANTIDE_OFFLINE_SKIN_MODEL",
                                "VANTIDE_OFFLINE_CAPE", "VANTIDE_ACCOUNT_SESSIONS", "VANTIDE_SESSION_FILE",
                                "VANTIDE_LAUNCHER_EXE", "VANTIDE_LAUNCHER_HOME"}));
  EXPECT_EQ(env_of(c, "VANTIDE_HOME"), "/data/home/logs");
  EXPECT_EQ(env_of(c, "VANTIDE_MOD_OWNS_TITLE"), "1");
  EXPECT_EQ(env_of(c, "VANTIDE_MENU_STYLE"), "vanilla");
  EXPECT_EQ(env_of(c, "VANTIDE_TELEMETRY_URL"), "off");
  EXPECT_EQ(env_of(c, "VANTIDE_ONLY_SERVER"), std::nullopt);
  const std::string hash = core::sha256_hex("local:default");
  EXPECT_EQ(env_of(c, "TOLLEN_CHARACTER_HOME"), "/data/home/characters/bridge/" + hash);
  EXPECT_EQ(env_of(c, "TOLLEN_CHARACTER_RETIRE"), "/data/home/characters/session/" + hash + ".retire");
  EXPECT_EQ(env_of(c, "TOLLEN_CHARACTER_REQUEST"), "/data/home/characters/session/" + hash + ".request");
  std::vector<std::string> order;
  for (const auto& [k, v] : c.env) order.push_back(k);
  EXPECT_EQ(order,
            (Args{"VANTIDE_HOME", "VANTIDE_MOD_OWNS_TITLE", "VANTIDE_MENU_STYLE", "TOLLEN_CHARACTER_HOME",
                  "TOLLEN_CHARACTER_RETIRE", "TOLLEN_CHARACTER_REQUEST", "VANTIDE_TELEMETRY_URL"}));
}

TEST(GameCommand, ArgumentsByTargetSessionAndSettings) {
  struct Case {
    const char* what;
    std::optional<std::string> name;
    bool fullscreen;
    std::optional<fs::path> session;
    LaunchTarget target;
    Args want;
    std::optional<std::string> only_server;
  };
  const Case cases[] = {
      {"server on the default port",
       "Al",
       false,
       {},
       LaunchServer{"Realm.Example:25565"},
       {"--name", "Al", "--quickPlayMultiplayer", "realm.example"},
       "realm.example"},
      {"server on another port",
       {},
       true,
       {},
       LaunchServer{"Realm.Example:+47734"},
       {"--fullscreen", "--quickPlayMultiplayer", "realm.example:47734"},
       "realm.example:47734"},
      {"bad server address", {}, false, {}, LaunchServer{"bad host"}, {"--developer-single-player"}, {}},
      {"online without server",
       "Steve",
       false,
       fs::path("/s/0123.json"),
       LaunchNothing{},
       {"--session-file", "/s/0123.json"},
       {}},
      {"online with server",
       {},
       false,
       fs::path("/s/x.json"),
       LaunchServer{"10.0.0.1:47734"},
       {"--session-file", "/s/x.json", "--quickPlayMultiplayer", "10.0.0.1:47734"},
       "10.0.0.1:47734"},
      {"name too long", std::string(17, 'a'), false, {}, LaunchNothing{}, {"--developer-single-player"}, {}},
      {"name with hyphen", "a-b", false, {}, LaunchNothing{}, {"--developer-single-player"}, {}},
      {"name of one", "a", false, {}, LaunchNothing{}, {"--developer-single-player"}, {}},
      {"world",
       "Bo_1",
       false,
       {},
       LaunchWorld{"My World"},
       {"--developer-single-player", "--name", "Bo_1", "--quickPlaySingleplayer", "My World"},
       {}},
      {"world with two dots", {}, false, {}, LaunchWorld{".."}, {"--developer-single-player"}, {}},
      {"world with slash", {}, false, {}, LaunchWorld{"a/b"}, {"--developer-single-player"}, {}},
  };
  for (const auto& c : cases) {
    store::Settings settings;
    settings.player_name = c.name;
    settings.fullscreen = c.fullscreen;
    auto command = command_for(HOME, BUNDLE, settings, c.session, c.target);
    EXPECT_EQ(Args(command.args.begin(), command.args.begin() + 12), fixed_args()) << c.what;
    EXPECT_EQ(tail(command), c.want) << c.what;
    EXPECT_EQ(env_of(command, "VANTIDE_ONLY_SERVER"), c.only_server) << c.what;
  }
}

TEST(GameCommand, NumbersFromSettings) {
  store::Settings settings;
  settings.window_width = 1920;
  settings.window_height = 1080;
  settings.render_distance = 32;
  auto c = command_for(HOME, BUNDLE, settings, std::nullopt, LaunchNothing{});
  EXPECT_EQ(c.args[7], "1920");
  EXPECT_EQ(c.args[9], "1080");
  EXPECT_EQ(c.args[11], "32");
}

// A data home whose wardrobe wears a slim skin and a cape.
struct Wardrobe {
  loader::testing::TempDir home;
  std::string skin_id, cape_id;
  Wardrobe() {
    auto skins = wardrobe::load_skin_library(home.path()).value_or(wardrobe::SkinLibrary{});
    loader::testing::write_text(home / "in" / "skin.png", loader::testing::solid_png(64, 64, 9, 9, 9, 255));
    skin_id = wardrobe::import_skin_file(skins, home.path(), home / "in" / "skin.png").value();
    EXPECT_TRUE(wardrobe::rename_skin(skins, home.path(), skin_id, "Mine", wardrobe::SkinModel::Slim));
    EXPECT_TRUE(wardrobe::select_skin(skins, home.path(), skin_id));
    auto capes = wardrobe::load_cape_library(home.path()).value_or(wardrobe::CapeLibrary{});
    loader::testing::write_text(home / "in" / "cape.png", loader::testing::solid_png(64, 32, 1, 2, 3, 255));
    cape_id = wardrobe::import_cape_file(capes, home.path(), home / "in" / "cape.png").value();
    EXPECT_TRUE(wardrobe::select_cape(capes, home.path(), cape_id));
  }
};

TEST(GameCommand, WardrobeSkinAndCapeOnEveryStart) {
  Wardrobe w;
  auto c = command_for(w.home.path(), BUNDLE, store::Settings{}, fs::path("/s.json"), LaunchNothing{});
  EXPECT_EQ(env_of(c, "VANTIDE_OFFLINE_SKIN"), *wardrobe::skin_path(w.home.path(), w.skin_id));
  EXPECT_EQ(env_of(c, "VANTIDE_OFFLINE_SKIN_MODEL"), "slim");
  EXPECT_EQ(env_of(c, "VANTIDE_OFFLINE_CAPE"), *wardrobe::cape_path(w.home.path(), w.cape_id));

  // A damaged skin picture or library drops the skin; the cape stays.
  loader::testing::write_text(*wardrobe::skin_path(w.home.path(), w.skin_id), "not a png");
  c = command_for(w.home.path(), BUNDLE, store::Settings{}, std::nullopt, LaunchNothing{});
  EXPECT_EQ(env_of(c, "VANTIDE_OFFLINE_SKIN"), std::nullopt);
  EXPECT_EQ(env_of(c, "VANTIDE_OFFLINE_SKIN_MODEL"), std::nullopt);
  EXPECT_TRUE(env_of(c, "VANTIDE_OFFLINE_CAPE"));
  // The selected character's portrait wins over the wardrobe's skin.
  store::Settings named;
  named.player_name = "Alex";
  auto request = characters::request_file_path(w.home.path(), "local:alex");
  loader::testing::write_text(request, "v\nrealm\nid\n");
  loader::testing::write_text(fs::path(request).replace_extension("png"), "png");
  c = command_for(w.home.path(), BUNDLE, named, std::nullopt, LaunchNothing{});
  EXPECT_EQ(env_of(c, "VANTIDE_OFFLINE_SKIN"), fs::path(request).replace_extension("png").string());
  EXPECT_EQ(env_of(c, "VANTIDE_OFFLINE_SKIN_MODEL"), "classic");
  EXPECT_EQ(env_of(c, "TOLLEN_CHARACTER_REQUEST"), request.string());

  loader::testing::write_text(w.home / "capes" / "library.json", "{");
  c = command_for(w.home.path(), BUNDLE, store::Settings{}, std::nullopt, LaunchNothing{});
  EXPECT_EQ(env_of(c, "VANTIDE_OFFLINE_CAPE"), std::nullopt);
}

TEST(CharacterSkin, PortraitBesideTheRequestWithTheRecordsArms) {
  loader::testing::TempDir dir;
  auto request = dir / "abc.request";
  auto portrait = dir / "abc.png";
  namespace cc = character_core::testing;
  cc::RawRecord slim;
  slim.look = std::uint64_t{1} << 46;
  const std::string slim_line = cc::bridge_text(cc::encode_record(slim));
  const std::string classic_line = cc::bridge_text(cc::encode_record(cc::RawRecord{}));
  loader::testing::write_text(portrait, "png");
  struct Case {
    std::string request;
    std::optional<std::string> model;
  };
  const Case cases[] = {
      {"v\nrealm\nid\n" + slim_line + "\n", "slim"},
      {"v\r\nrealm\r\nid\r\n" + slim_line + "\r\n", "slim"},
      {"v\nrealm\nid\n" + slim_line, "slim"},
      {"v\nrealm\nid\n" + classic_line + "\n", "classic"},
      {"v\nrealm\nid\n", "classic"},
      {"v\nrealm\nid\nzz\n", "classic"},
  };
  for (const auto& c : cases) {
    loader::testing::write_text(request, c.request);
    auto skin = character_skin(request);
    ASSERT_TRUE(skin) << c.request;
    EXPECT_EQ(skin->png, portrait);
    EXPECT_EQ(skin->model, c.model) << c.request;
  }
  fs::remove(portrait);
  EXPECT_FALSE(character_skin(request));
  fs::create_directories(portrait);
  EXPECT_FALSE(character_skin(request));
  fs::remove(portrait);
  fs::create_symlink(request, portrait);
  EXPECT_FALSE(character_skin(request));
}

}  // namespace
}  // namespace loader::game
