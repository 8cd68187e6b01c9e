/*
 * Covers the login, whoami and logout commands against loopback HTTPS sign-in services and an
 * in-memory credential store. It also runs the launcher program itself for cases that depend on
 * the environment. CommandRun gathers one run's home folder, credential store, captured output and
 * error streams, and a clock whose sleeps are only recorded and move a stored time forward, so
 * polling never really waits. Tests check what was printed, which requests were sent, and what is
 * left in the store and in account.json. The stored refresh token and account.json together decide
 * what whoami reports.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <cstring>

#include "auth/account.hpp"
#include "cli/account_commands.hpp"
#include "platform/fd.hpp"
#include "support/captured_file.hpp"
#include "support/http_server.hpp"
#include "support/sign_in_services.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace loader::cli {
namespace {

using loader::testing::CannedReply;
using loader::testing::LoopbackServer;
using loader::testing::read_text;
using loader::testing::RecordedRequest;
using loader::testing::ScopedEnv;
using loader::testing::TempDir;
using loader::testing::Tls;
using loader::testing::write_text;

// A client ID in the shape the commands accept.
const char* CLIENT = "0123abcd-4567-89ef-0123-456789abcdef";
const char* TOKEN_PATH = loader::testing::SIGN_IN_TOKEN_PATH;
using Services = loader::testing::FakeSignInServices;
using Capture = loader::testing::CapturedFile;

// State for one command run; context wires it into an AccountCommandContext.
struct CommandRun {
  TempDir home;
  platform::MemoryCredentialStore memory;
  // Points at memory unless a test swaps in another store before calling context.
  platform::CredentialStore* store = &memory;
  Capture out, err;
  std::vector<std::int64_t> sleeps;
  std::chrono::steady_clock::time_point now{};

  AccountCommandContext context(const LoopbackServer& server) {
    AccountCommandContext c;
    c.data_home = home.path();
    c.store = store;
    // All four service endpoints point at the one loopback server, which answers by path.
    c.endpoints = {server.base_url(), server.base_url(), server.base_url(), server.base_url()};
    // Trusts the server's own CA; clearing it makes TLS fail, as the unreachable case shows.
    c.agent_options.ca_pem = server.ca_pem();
    // Reads the stored time, and a sleep records its length and advances that time, so deadline
    // checks see time pass at once.
    c.clock = auth::DeviceWaitClock{[this] { return now; },
                                    [this](std::chrono::seconds d) {
                                      sleeps.push_back(d.count());
                                      now += d;
                                      return true;
                                    }};
    c.out = out.file;
    c.err = err.file;
    return c;
  }
};

TEST(LoginCommand, DeviceCodeSignInFromStartToEnd) {
  ScopedEnv id("REVOVAVOVIV_MSA_CLIENT_ID", CLIENT);
  Services services;
  CommandRun run;
  auto context = run.context(services.server);
  auto result = run_login(context);
  ASSERT_TRUE(result) << result.error();
  const std::string out = run.out.text();
  EXPECT_EQ(out, "Open https://www.microsoft.com/link and enter the code: ABCD-1234\nSigned in as Steve.\n");
  EXPECT_EQ(run.err.text(), "");
  // Three token polls, each after a recorded wait of 5, 5 and then 10 seconds.
  EXPECT_EQ(run.sleeps, (std::vector<std::int64_t>{5, 5, 10}));

  auto device = services.sent("/consumers/oauth2/v2.0/devicecode");
  ASSERT_EQ(device.size(), 1u);
  // The device code request is form-encoded with the client ID and both scopes.
  EXPECT_EQ(device[0].body, std::string("client_id=") + CLIENT + "&scope=XboxLive.signin+offline_access");
  auto polls = services.sent(TOKEN_PATH);
  ASSERT_EQ(polls.size(), 3u);
  for (const auto& poll : polls)
    EXPECT_EQ(poll.body,
              std::string("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=") +
                  CLIENT + "&device_code=dev-code");
  auto login = services.sent("/authentication/login_with_xbox");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].body, R"({"identityToken":"XBL3.0 x=hash1;xsts-token"})");
  auto profile = services.sent("/minecraft/profile");
  ASSERT_EQ(profile.size(), 1u);
  EXPECT_EQ(profile[0].headers.find("authorization")->second, "Bearer mc-token");

  // Only the refresh token is stored, and the profile file holds the name and uuid.
  EXPECT_EQ(auth::read_refresh_token(run.memory), "ms-refresh");
  EXPECT_EQ(read_text(run.home / "account.json"), R"({"name":"Steve","uuid":"0123abcd","skin":null})");
  // No token is ever printed.
  for (const char* token : {"ms-access", "ms-refresh", "user-token", "xsts-token", "mc-token"})
    EXPECT_EQ(out.find(token), std::string::npos) << token;

  // whoami names the profile, logout clears the store and the file, and whoami then reports no
  // sign-in.
  ASSERT_TRUE(run_whoami(context));
  ASSERT_TRUE(run_logout(context));
  ASSERT_TRUE(run_whoami(context));
  EXPECT_EQ(run.out.text(), out + "Steve (0123abcd)\nSigned out.\nNot signed in.\n");
  EXPECT_FALSE(auth::read_refresh_token(run.memory));
  EXPECT_FALSE(std::filesystem::exists(run.home / "account.json"));
}

// The refresh before play, over the real transport: the stored token is exchanged and
// rotated, and the whole chain runs again.
TEST(RefreshSignIn, AgainstTheLoopbackServices) {
  Services services;
  // The next token reply hands out a new access and refresh token.
  services.script_polls({{200, {}, R"({"access_token":"ms-access-2","refresh_token":"ms-refresh-2"})"}});
  CommandRun run;
  auto context = run.context(services.server);
  ASSERT_TRUE(auth::store_refresh_token(run.memory, "ms-refresh-1"));
  auth::SignInAgent agent(context.agent_options, {});
  auto done = auth::refresh_sign_in(agent, auth::sign_in_transport(), context.endpoints, run.memory,
                                    run.home.path(), CLIENT);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(done->login.name, "Steve");
  EXPECT_EQ(done->login.access_token, "mc-token");
  EXPECT_EQ(done->login.xuid, "x1");
  auto sent = services.sent(TOKEN_PATH);
  ASSERT_EQ(sent.size(), 1u);
  // The stored token is exchanged with a refresh grant.
  EXPECT_EQ(sent[0].body, std::string("grant_type=refresh_token&client_id=") + CLIENT +
                              "&refresh_token=ms-refresh-1&scope=XboxLive.signin+offline_access");
  auto xbl = services.sent("/user/authenticate");
  ASSERT_EQ(xbl.size(), 1u);
  // The new access token is passed on, prefixed "d=", in the RpsTicket.
  EXPECT_NE(xbl[0].body.find(R"("RpsTicket":"d=ms-access-2")"), std::string::npos) << xbl[0].body;
  // The stored token is replaced by the rotated one.
  EXPECT_EQ(auth::read_refresh_token(run.memory), "ms-refresh-2");

  // Refused: the stored token stays, and the caller learns the sign-in has expired.
  services.script_polls({{400, {}, R"({"error":"invalid_grant"})", "application/json"}});
  auto refused = auth::refresh_sign_in(agent, auth::sign_in_transport(), context.endpoints, run.memory,
                                       run.home.path(), CLIENT);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, auth::RefreshError::Kind::Expired);
  EXPECT_EQ(refused.error().text, "Your sign-in has expired. Sign in again.");
  EXPECT_EQ(auth::read_refresh_token(run.memory), "ms-refresh-2");
}

// A store whose every operation fails with one chosen kind, so tests can tell Failed from
// Unavailable.
class RefusingStore final : public platform::CredentialStore {
 public:
  // kind_ is returned in every error, each with the same detail text.
  explicit RefusingStore(platform::CredentialError::Kind kind) : kind_(kind) {}
  std::expected<std::optional<std::string>, platform::CredentialError> read(std::string_view,
                                                                            std::string_view) override {
    return std::unexpected(platform::CredentialError{kind_, "the collection is locked"});
  }
  std::expected<void, platform::CredentialError> write(std::string_view, std::string_view,
                                                       std::string_view) override {
    return std::unexpected(platform::CredentialError{kind_, "the collection is locked"});
  }
  std::expected<void, platform::CredentialError> remove(std::string_view, std::string_view) override {
    return std::unexpected(platform::CredentialError{kind_, "the collection is locked"});
  }

 private:
  platform::CredentialError::Kind kind_;
};

// A failed write only warns on the error stream; the login itself still succeeds.
TEST(LoginCommand, RefusedTokenWarnsButSignsIn) {
  ScopedEnv id("REVOVAVOVIV_MSA_CLIENT_ID", CLIENT);
  Services services;
  CommandRun run;
  RefusingStore refusing(platform::CredentialError::Kind::Failed);
  run.store = &refusing;
  auto context = run.context(services.server);
  ASSERT_TRUE(run_login(context));
  EXPECT_EQ(
      run.err.text(),
      "Could not save your sign-in in the system credential store (the collection is locked). You will be "
      "asked to sign in again next time.\n");
  EXPECT_TRUE(run.out.text().ends_with("Signed in as Steve.\n"));
  // A store that fails its reads cannot say whether a sign-in is stored.
  auto who = run_whoami(context);
  ASSERT_FALSE(who);
  EXPECT_EQ(who.error(),
            "Could not tell whether you are signed in: the system credential store failed (the collection is "
            "locked).");

  // Signing out of a store that refuses says so instead of claiming success.
  auto out = run_logout(context);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(),
            "Could not remove your sign-in from the system credential store (the collection is locked).");
  EXPECT_FALSE(run.out.text().ends_with("Signed out.\n"));
}

// A store that cannot be reached may still hold the token: neither command may claim what it
// could not check. Without a profile file there is nothing to confirm, and no store is asked.
TEST(AccountCommands, AnUnreachableStoreIsNotOneThatHoldsNothing) {
  // whoami without a profile file answers at once, and logout and whoami with one fail when the
  // store is unreachable.
  Services services;
  CommandRun run;
  RefusingStore unreachable(platform::CredentialError::Kind::Unavailable);
  run.store = &unreachable;
  auto context = run.context(services.server);
  // No profile file, so the store is never asked and whoami succeeds.
  ASSERT_TRUE(run_whoami(context));
  EXPECT_EQ(run.out.text(), "Not signed in.\n");

  write_text(run.home / "account.json", R"({"name":"Steve","uuid":"0123abcd","skin":null})");
  auto who = run_whoami(context);
  ASSERT_FALSE(who);
  EXPECT_EQ(who.error(),
            "Could not tell whether you are signed in: the system credential store could not be reached (the "
            "collection is locked).");
  auto out = run_logout(context);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(),
            "Could not remove your sign-in: the system credential store could not be reached (the collection "
            "is locked).");
  // The profile stays with the token, and the two commands stay in step.
  EXPECT_TRUE(std::filesystem::exists(run.home / "account.json"));
  EXPECT_FALSE(run_whoami(context));
  // The failed whoami printed nothing, so the output still holds only the first answer.
  EXPECT_EQ(run.out.text(), "Not signed in.\n");
}

// Every failure in the chain ends the login with its own message, and neither a token nor a
// profile is stored.
TEST(LoginCommand, FailuresEndTheSignInAndStoreNothing) {
  ScopedEnv id("REVOVAVOVIV_MSA_CLIENT_ID", CLIENT);
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"/consumers/oauth2/v2.0/devicecode", 400, R"({"error":"invalid_client"})",
       "Sign-in is not set up correctly for this build (the Microsoft app registration is not valid)."},
      {TOKEN_PATH, 400, R"({"error":"authorization_declined"})", "Sign-in was declined."},
      {TOKEN_PATH, 400, R"({"error":"expired_token"})",
       "The sign-in code expired. Press Sign in to get a new one."},
      {TOKEN_PATH, 200, R"({"access_token":"ms-access"})", "Microsoft's reply had no refresh token."},
      {"/xsts/authorize", 401, R"({"XErr":2148916238})",
       "This is a child account. A family organiser must add it to a family group on "
       "https://account.microsoft.com/family first."},
      {"/minecraft/profile", 404, "{}",
       "This account owns Minecraft but has no Java profile yet. Create one at "
       "https://www.minecraft.net/msaprofile/mygames/editprofile."},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path + " " + tc.body);
    Services services;
    // The token path is the one polled, so its reply is scripted there.
    if (tc.path == TOKEN_PATH)
      services.script_polls({{tc.status, {}, tc.body, "application/json"}});
    else
      services.json_route(tc.path == "/minecraft/profile" ? "GET" : "POST", tc.path, tc.status, tc.body);
    CommandRun run;
    auto result = run_login(run.context(services.server));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), tc.error);
    EXPECT_FALSE(auth::read_refresh_token(run.memory));
    EXPECT_FALSE(std::filesystem::exists(run.home / "account.json"));
  }
}

// The damaged settings file is renamed aside even though the sign-in itself fails right after.
TEST(LoginCommand, SetsADamagedSettingsFileAsideFirst) {
  ScopedEnv id("REVOVAVOVIV_MSA_CLIENT_ID", CLIENT);
  Services services;
  services.json_route("POST", "/consumers/oauth2/v2.0/devicecode", 400, R"({"error":"invalid_client"})");
  CommandRun run;
  write_text(run.home / "settings.json", "{not json");
  ASSERT_FALSE(run_login(run.context(services.server)));
  EXPECT_FALSE(std::filesystem::exists(run.home / "settings.json"));
  EXPECT_EQ(read_text(run.home / "settings.json.damaged"), "{not json");
}

// expires_in 3 is shorter than the interval 5: after the first 5-second wait the deadline has
// passed, so no token poll is ever sent.
TEST(LoginCommand, ExpiresWithoutPollingPastTheDeadline) {
  ScopedEnv id("REVOVAVOVIV_MSA_CLIENT_ID", CLIENT);
  Services services;
  services.json_route("POST", "/consumers/oauth2/v2.0/devicecode", 200,
                      R"({"device_code":"d","user_code":"U","interval":5,"expires_in":3,)"
                      R"("verification_uri":"https://microsoft.test/devicelogin"})");
  CommandRun run;
  auto result = run_login(run.context(services.server));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The sign-in code expired.");
  EXPECT_EQ(run.out.text(), "Open https://microsoft.test/devicelogin and enter the code: U\n");
  EXPECT_EQ(run.sleeps, (std::vector<std::int64_t>{5}));
  EXPECT_EQ(services.server.request_count(TOKEN_PATH), 0u);
}

// Without the test CA the TLS handshake fails, which is reported as no connection, and nothing is
// printed.
TEST(LoginCommand, UnreachableMicrosoft) {
  ScopedEnv id("REVOVAVOVIV_MSA_CLIENT_ID", CLIENT);
  Services services;
  CommandRun run;
  auto context = run.context(services.server);
  context.agent_options.ca_pem.reset();  // the test CA is not trusted: TLS fails
  auto result = run_login(context);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Could not reach Microsoft. Check your internet connection ("))
      << result.error();
  EXPECT_EQ(run.out.text(), "");
}

// The program itself, with a session bus address where nothing listens: the user's own
// credential store is never touched.
loader::testing::RunOptions isolated(const TempDir& home) {
  loader::testing::RunOptions options;
  options.env["REVOVAVOVIV_HOME"] = home.path().string();
  // A bus address at a path where nothing listens, so the credential store cannot be reached.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home / "no-bus").string();
  // Unset for the run.
  options.env["DISPLAY"] = std::nullopt;
  // Unset, so login starts as "not set up".
  options.env["REVOVAVOVIV_MSA_CLIENT_ID"] = std::nullopt;
  return options;
}

TEST(AccountCommands, ProgramWithoutSignInSetUpOrACredentialStore) {
  TempDir home;
  auto options = isolated(home);

  // Without a client ID, login fails with exit 1 and prints only to the error stream.
  auto login = loader::testing::run_launcher({"login"}, options);
  EXPECT_EQ(login.exit_code, 1);
  EXPECT_EQ(login.out, "");
  EXPECT_EQ(login.err,
            "Sign-in is not set up: set REVOVAVOVIV_MSA_CLIENT_ID to your Azure application (client) ID.\n");

  // Without a profile file, whoami never asks the store and succeeds.
  auto nobody = loader::testing::run_launcher({"whoami"}, options);
  EXPECT_EQ(nobody.exit_code, 0) << nobody.err;
  EXPECT_EQ(nobody.out, "Not signed in.\n");

  // With a profile the store must confirm it, and it cannot be reached: the refresh token may
  // still be stored there, so neither command claims what it could not check.
  write_text(home / "account.json", R"({"name":"Steve","uuid":"0123abcd","skin":null})");
  auto who = loader::testing::run_launcher({"whoami"}, options);
  EXPECT_EQ(who.exit_code, 1);
  EXPECT_EQ(who.out, "");
  EXPECT_TRUE(
      who.err.starts_with("Could not tell whether you are signed in: the system credential store "
                          "could not be reached ("))
      << who.err;

  // The extra argument does not change the outcome: logout still reports the unreachable store.
  auto out = loader::testing::run_launcher({"logout", "extra"}, options);
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.out, "");
  EXPECT_TRUE(out.err.starts_with(
      "Could not remove your sign-in: the system credential store could not be reached ("))
      << out.err;
}

// A keyring that never answers holds no command up for long: each gives up after one short bound
// and says the store could not be reached. (The guard kills a command that waits on.)
TEST(AccountCommands, ASilentKeyringHoldsNoCommandUp) {
  TempDir home;
  const std::filesystem::path socket_path = home / "silent-bus";
  // A listening socket that accepts connections into its backlog but never answers.
  platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit sun_path with its terminating zero.
  ASSERT_LT(socket_path.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 8), 0);  // connections wait in the backlog, never answered

  auto options = isolated(home);
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket_path.string();
  // The run's guard, after which the command is killed; the commands must give up well before it.
  options.timeout = std::chrono::seconds(40);
  write_text(home / "account.json", R"({"name":"Steve","uuid":"0123abcd","skin":null})");
  const std::pair<const char*, std::string> cases[] = {
      {"whoami",
       "Could not tell whether you are signed in: the system credential store could not be reached ("},
      {"logout", "Could not remove your sign-in: the system credential store could not be reached ("},
  };
  for (const auto& [command, refusal] : cases) {
    auto r = loader::testing::run_launcher({command}, options);
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_TRUE(r.err.starts_with(refusal)) << command << ": " << r.err;
  }
  // Neither failed command removed the profile file.
  EXPECT_TRUE(std::filesystem::exists(home / "account.json"));
}

// Only an unset variable is "not set up": a value that is no client ID is named.
TEST(AccountCommands, LoginNamesAClientIdThatIsNoId) {
  TempDir home;
  auto options = isolated(home);
  // Unset or blank means not set up. Any other value is quoted back, including one that differs
  // from a valid ID only by a non-hex last letter.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt,
       "Sign-in is not set up: set REVOVAVOVIV_MSA_CLIENT_ID to your Azure application (client) ID."},
      {" ", "Sign-in is not set up: set REVOVAVOVIV_MSA_CLIENT_ID to your Azure application (client) ID."},
      {"my-app",
       "Sign-in is not set up: REVOVAVOVIV_MSA_CLIENT_ID is not an Azure application (client) ID (my-app); "
       "one "
       "looks like 01234567-89ab-cdef-0123-456789abcdef."},
      {"0123abcd-4567-89ef-0123-456789abcdeg",
       "Sign-in is not set up: REVOVAVOVIV_MSA_CLIENT_ID is not an Azure application (client) ID "
       "(0123abcd-4567-89ef-0123-456789abcdeg); one looks like 01234567-89ab-cdef-0123-456789abcdef."},
  };
  for (const auto& [value, text] : cases) {
    // The same options are reused, and each case overwrites only this variable.
    options.env["REVOVAVOVIV_MSA_CLIENT_ID"] = value;
    auto login = loader::testing::run_launcher({"login"}, options);
    EXPECT_EQ(login.exit_code, 1);
    EXPECT_EQ(login.out, "");
    EXPECT_EQ(login.err, text + "\n");
  }
}

// With the token gone the profile file no longer counts: a file that cannot be removed
// leaves the player signed out, with a warning.
TEST(AccountCommands, LogoutSignsOutWhenOnlyTheProfileFileStays) {
  Services services;
  CommandRun run;
  auto context = run.context(services.server);
  ASSERT_TRUE(auth::store_refresh_token(run.memory, "ms-refresh"));
  write_text(run.home / "account.json" / "stuck", "x");  // a folder in the file's place cannot be removed
  // The token is removed, so logout succeeds and only warns about the file.
  ASSERT_TRUE(run_logout(context));
  EXPECT_EQ(run.out.text(), "Signed out.\n");
  // The warning carries the system's reason for the failed removal.
  EXPECT_EQ(run.err.text(), "Could not remove the stored account " + (run.home / "account.json").string() +
                                " (Directory not empty); without the sign-in it no longer counts.\n");
  EXPECT_FALSE(auth::read_refresh_token(run.memory));
  // Without the token the leftover path no longer counts, and whoami reports no sign-in.
  ASSERT_TRUE(run_whoami(context));
  EXPECT_TRUE(run.out.text().ends_with("Not signed in.\n"));
}

}  // namespace
}  // namespace loader::cli
