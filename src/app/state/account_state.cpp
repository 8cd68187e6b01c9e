#include "app/state/account_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/state/account_jobs.hpp"
#include "app/state/installed_state.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/links.hpp"
#include "wardrobe/face.hpp"
#include "wardrobe/skins.hpp"

namespace loader::app {

namespace {

modal::MicrosoftSignIn* sign_in_dialog(std::optional<ModalDialog>& modal) {
  return modal ? std::get_if<modal::MicrosoftSignIn>(&*modal) : nullptr;
}

// The open sign-in dialog when it belongs to this attempt.
modal::MicrosoftSignIn* sign_in_dialog(std::optional<ModalDialog>& modal,
                                       const message::SignInAttempt& attempt) {
  auto* dialog = sign_in_dialog(modal);
  return dialog && dialog->cancel == attempt ? dialog : nullptr;
}

void take_stored_session(LauncherState& state, std::string token) {
  AccountPanelState& panel = state.accounts.account_panel_state;
  // The player started an account request meanwhile (a sign-in): that one holds.
  if (panel.reply_receiver || !panel.session_token.empty()) {
    wipe_field(token);
    return;
  }
  panel.session_token = std::move(token);
  start_service_request(state, auth::ServiceMethod::Get, "session");
}

}  // namespace

void start_session_request(LauncherState& state) {
  // The store is asked on a job: its D-Bus round trip (or a session bus that fails to start)
  // must not hold up the window's first frame. Nothing stored, or a store that cannot be
  // reached: no request, no message; a failed read leaves the panel signed out.
  state.start_job(show_nothing, [store = state.effects().credentials()](const JobLink& link) {
    auto stored = SessionCredential{*store}.read();
    if (stored) post_and_repaint(link, message::StoredSession{std::move(*stored)});
  });
}

void start_service_request(LauncherState& state, auth::ServiceMethod method, std::string path,
                           std::optional<nlohmann::json> body) {
  AccountService service{.base = state.config().account_service_base,
                         .ca_pem = state.config().account_ca_pem};
  WindowEffects* effects = &state.effects();
  start_service_request(
      state.accounts.account_panel_state, service,
      [effects](std::function<void(std::stop_token)> f) { return effects->start_job(std::move(f)); }, method,
      std::move(path), std::move(body));
}

namespace {

// What a reply asks of the keyring, held for a job to do: the keyring's D-Bus round trip (or a
// locked keyring) must not hold up the frame that applies the reply.
class HeldKeyringChanges final : public platform::CredentialStore {
 public:
  struct Change {
    std::string service, user;
    std::optional<std::string> secret;  // none: remove
  };
  std::vector<Change> changes;

  std::expected<std::optional<std::string>, platform::CredentialError> read(std::string_view,
                                                                            std::string_view) override {
    return std::unexpected(platform::CredentialError{platform::CredentialError::Kind::Unavailable, ""});
  }
  std::expected<void, platform::CredentialError> write(std::string_view service, std::string_view user,
                                                       std::string_view secret) override {
    changes.push_back({std::string(service), std::string(user), std::string(secret)});
    return {};
  }
  std::expected<void, platform::CredentialError> remove(std::string_view service,
                                                        std::string_view user) override {
    changes.push_back({std::string(service), std::string(user), std::nullopt});
    return {};
  }
};

// The pages a reply opens (the Discord link), held for a job: looking for the opener and
// starting it touch the disk.
class HeldOpens final : public InertDesktop {
 public:
  std::vector<std::string> opened;
  void open(std::string_view target) override { opened.emplace_back(target); }
};

}  // namespace

void apply_account_reply(LauncherState& state) {
  AccountsState& a = state.accounts;
  HeldKeyringChanges keyring;
  HeldOpens opens;
  apply_account_reply(a.account_panel_state, state.fields.account_form, keyring, opens);
  a.launcher_account_name = a.account_panel_state.launcher_account_name;
  for (auto& address : opens.opened) open_link_on_job(state, std::move(address));
  if (keyring.changes.empty()) return;
  const bool saves = std::any_of(keyring.changes.begin(), keyring.changes.end(),
                                 [](const auto& change) { return change.secret.has_value(); });
  auto make = [store = state.effects().credentials(),
               changes = std::move(keyring.changes)](const JobLink& link) mutable {
    bool kept = true;
    for (auto& change : changes) {
      if (change.secret) {
        kept = store->write(change.service, change.user, *change.secret).has_value() && kept;
        wipe_field(*change.secret);
      } else {
        (void)store->remove(change.service, change.user);
      }
    }
    if (!kept) post_and_repaint(link, message::SessionNotSaved{});
  };
  state.change_keyring({saves ? "Your launcher-account session could not be saved"
                              : "Your launcher-account session could not be removed",
                        std::move(make)});
}

LatestWrite<KeyringChanges> keyring_writer() {
  return LatestWrite<KeyringChanges>(
      [](KeyringChanges asked, const JobLink& link) -> std::optional<std::string> {
        // Each change tells its own failure, and the close waits for each by its own flag.
        for (auto& change : asked.changes) {
          change.make(link);
          change.made->set();
        }
        return std::nullopt;
      },
      [](KeyringChanges& waiting, KeyringChanges newer) {
        for (auto& change : newer.changes) waiting.changes.push_back(std::move(change));
      });
}

void apply_message(LauncherState& state, message::SessionNotSaved&) {
  // Signed in meanwhile as far as the panel knows: the session lasts for this launch only.
  if (state.accounts.account_panel_state.launcher_account_name) {
    state.accounts.account_panel_state.account_message = std::string(SESSION_NOT_SAVED);
    state.accounts.account_panel_state.account_message_failed = true;
  }
}

namespace {

// The face key of the skin worn from the library, if any.
std::optional<std::string> worn_library_skin_key(const LauncherState& state) {
  const auto& skins = state.wardrobe.skin_picker.library;
  if (auto selected = skins.selected)
    for (const auto& skin : skins.skins)
      if (skin.id == *selected) return std::string(LOCAL_SKIN_KEY) + skin.id;
  return std::nullopt;
}

}  // namespace

void show_start_face(LauncherState& state) {
  AccountsState& a = state.accounts;
  const std::filesystem::path& home = state.data_home();
  std::optional<wardrobe::AvatarFace> face;
  if (auto account = auth::read_account_file(home)) {
    // The account last stored: its face as the cache keeps it, if it does.
    if (!account->skin) return;
    face = wardrobe::load_cached_face(home, account->uuid, *account->skin);
    if (face) a.face_key = *account->skin;
  } else if (auto key = worn_library_skin_key(state)) {
    auto cut = library_skin_face(home, std::string_view(*key).substr(LOCAL_SKIN_KEY.size()));
    if (cut) face = *cut, a.face_key = std::move(*key);
  }
  if (face) a.face_picture = state.effects().upload_face(*face);
}

namespace {

// `again`: the face is built anew even when its key is the one shown.
void show_wanted_face(LauncherState& state, bool again) {
  AccountsState& a = state.accounts;
  std::optional<std::string> wanted;
  if (a.account) {
    wanted = a.account->skin;
  } else if (a.account_read_shown == 0 && a.face_key && !a.face_key->starts_with(LOCAL_SKIN_KEY)) {
    // The face of the account last stored stays until the keyring tells whether it still is.
    return;
  } else {
    wanted = worn_library_skin_key(state);
  }
  if (wanted == a.face_key && !again) return;
  a.face_key = wanted;
  // With no skin any more there is no face; otherwise the face shown stays until the new one
  // comes, so that the card never flashes a stand-in in between.
  if (!wanted) {
    a.face_picture.reset();
    return;
  }
  // The face is cut from the library's skin, or taken from the cache or the texture host, on
  // a job; it shows once it comes, if the key is still the one wanted. A failed one leaves the
  // face as it was.
  SkinFetch fetch{state.data_home(), a.account ? a.account->uuid : std::string(), *wanted,
                  state.config().texture_host, state.config().texture_trust};
  (void)state.start_job(show_nothing, [fetch = std::move(fetch)](const JobLink& link) mutable {
    run_skin_fetch(link, std::move(fetch));
  });
}

}  // namespace

void refresh_face(LauncherState& state) {
  show_wanted_face(state, false);
}

void rebuild_face(LauncherState& state) {
  show_wanted_face(state, true);
}

namespace {

// The sign-in dialog shows why.
void sign_in_failed(LauncherState& state, std::string text) {
  if (auto* dialog = sign_in_dialog(state.modal)) dialog->error = std::move(text);
}

}  // namespace

void start_sign_in(LauncherState& state) {
  auto client_id = state.config().environment.msa_client_id;
  if (!client_id) {
    state.push_notice(NoticeKind::Warning, "Sign-in is not set up in this build.");
    return;
  }
  // A sign-in dialog being replaced stops its job at once.
  if (auto* old = sign_in_dialog(state.modal)) old->cancel->request_stop();
  state.modal.reset();
  modal::MicrosoftSignIn dialog;
  dialog.opened = state.effects().now();
  auto cancel = dialog.cancel;
  state.modal = std::move(dialog);
  const WindowConfig& config = state.config();
  SignInJob job{
      .client_id = std::move(*client_id),
      .data_home = state.data_home(),
      .cancel = cancel,
      .endpoints = config.sign_in_endpoints,
      .agent_options = config.sign_in_agent,
      .credentials = state.effects().credentials(),
      .wait = config.sign_in_wait,
  };
  state.start_job(sign_in_failed, [job = std::move(job)](const JobLink& link) mutable {
    run_microsoft_sign_in(link, std::move(job));
  });
}

// ---- messages --------------------------------------------------------------------------------

void apply_message(LauncherState& state, message::SignInCode& m) {
  // No sign-in dialog: the sign-in was cancelled meanwhile.
  if (auto* dialog = sign_in_dialog(state.modal, m.attempt)) dialog->code = std::move(m.code);
}

void apply_message(LauncherState& state, message::SignedIn& m) {
  if (!m.outcome) {
    if (auto* dialog = sign_in_dialog(state.modal, m.attempt)) {
      dialog->error = std::move(m.outcome.error());
      dialog->code.reset();
    }
  } else {
    if (sign_in_dialog(state.modal)) state.modal.reset();
    state.status_error.reset();
    state.push_notice(NoticeKind::Success, fmt::format("Signed in as {}.", m.outcome->login.name));
    if (m.outcome->store_warning) state.push_notice(NoticeKind::Warning, *m.outcome->store_warning);
  }
  state.refresh_installed_state();
}

void apply_message(LauncherState& state, message::FaceReady& m) {
  AccountsState& a = state.accounts;
  // A face for a key the window has moved on from is dropped; a failure takes away the face
  // of the skin worn before.
  if (!a.face_key || *a.face_key != m.key) return;
  if (m.face && m.face->size() == 256)
    a.face_picture = state.effects().upload_face(*m.face);
  else
    a.face_picture.reset();
}

void apply_message(LauncherState& state, message::AccountRead& m) {
  state.account_read_ended();
  AccountsState& a = state.accounts;
  if (m.generation <= a.account_read_shown) return;
  const bool first = a.account_read_shown == 0;
  a.account_read_shown = m.generation;
  const bool changed = m.account != a.account;
  show_stored_account(state, std::move(m.account));
  // The roster is the account's: it is read again for the account now known.
  if (changed || first) state.read_installed_files();
}

void apply_message(LauncherState& state, message::StoredSession& m) {
  take_stored_session(state, std::move(m.token));
}

}  // namespace loader::app
