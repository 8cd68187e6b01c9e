// Accounts: the stored Microsoft account and its face picture, the Microsoft sign-in, and the
// launcher account on the Tollen account service, with the messages their jobs send back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/account_panel.hpp"
#include "app/state/close_writes.hpp"
#include "app/state/effects.hpp"
#include "app/state/job_link.hpp"
#include "app/state/latest_write.hpp"
#include "app/state/task_message.hpp"
#include "auth/account.hpp"
#include "auth/service_client.hpp"

namespace loader::app {

class LauncherState;

struct AccountsState {
  std::optional<auth::Account> account;  // the stored Microsoft account as last read
  // The keyring's reads of it are numbered as they start; a newer one's answer wins, and none
  // shown yet means the keyring has not answered.
  std::uint64_t account_reads_started = 0;
  std::uint64_t account_read_shown = 0;
  std::shared_ptr<WindowTexture> face_picture;
  std::optional<std::string> face_key;  // the skin the face was cut from
  AccountPanelState account_panel_state{};
  // What the sidebar and account card show until the refreshes that own them fill them in.
  std::optional<std::string> launcher_account_name;
  bool sign_in_set_up = false;
};

// One change of the system keyring, made on the window's keyring writer.
struct KeyringChange {
  // What is left undone when it is not made, for the window's close to name ("The sign-out could
  // not remove your stored sign-in").
  std::string unmade;
  std::function<void(const JobLink&)> make;
  std::shared_ptr<DoneFlag> made = std::make_shared<DoneFlag>();
};
// The changes waiting for the writer, in the order asked.
struct KeyringChanges {
  std::vector<KeyringChange> changes;
};
// The window's one writer of keyring changes: one change at a time, in the order asked, so that a
// change a locked keyring holds is never overtaken by a later one (a sign-out's removal by a
// sign-in's write, or the other way round).
LatestWrite<KeyringChanges> keyring_writer();

// Opens the sign-in dialog and starts the sign-in job (ending the one of a dialog it
// replaces); warns when sign-in is not set up in this build.
void start_sign_in(LauncherState& state);
// Shows the face of the account's skin, or without an account of the worn library skin.
void refresh_face(LauncherState& state);
// The same after a wardrobe change: the face is built again even for the skin shown already.
void rebuild_face(LauncherState& state);
// Paints the face the window opens with from what is on disk, before the first frame: the
// cached face of the account last stored, or else the face of the worn library skin.
void show_start_face(LauncherState& state);
// Reads the stored launcher-account session on a job; one found asks the service for it.
void start_session_request(LauncherState& state);
// Sends one request to the account service; the reply is applied in a later frame.
void start_service_request(LauncherState& state, auth::ServiceMethod method, std::string path,
                           std::optional<nlohmann::json> body = std::nullopt);
// Applies the reply of the request in flight once it has come (a frame step).
void apply_account_reply(LauncherState& state);

void apply_message(LauncherState& state, message::SignInCode& m);
void apply_message(LauncherState& state, message::SignedIn& m);
void apply_message(LauncherState& state, message::FaceReady& m);
void apply_message(LauncherState& state, message::StoredSession& m);
void apply_message(LauncherState& state, message::SessionNotSaved& m);
void apply_message(LauncherState& state, message::AccountRead& m);

}  // namespace loader::app
