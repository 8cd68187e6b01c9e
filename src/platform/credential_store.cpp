#include "platform/credential_store.hpp"

// The calls by object path let an unlock, where the player may be asked for the keyring's
// password, be bounded apart from the plain calls around it.
#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/glib_deleters.hpp"
#include "platform/shared_library.hpp"

namespace loader::platform {

namespace {

// Entries are found by these two attributes; the schema name keeps them apart from other
// programs' items that happen to use the same attribute names.
const SecretSchema CREDENTIAL_SCHEMA = {"org.revovavoviv.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};

// libsecret (and the GLib it brings), opened on first use (see platform/shared_library.hpp).
#define LOADER_SECRET_FUNCTIONS(X, P)                \
  X(P, secret_service_get_sync)                      \
  X(P, secret_attributes_build)                      \
  X(P, secret_service_search_for_dbus_paths_sync)    \
  X(P, secret_service_unlock_dbus_paths_sync)        \
  X(P, secret_service_get_secret_for_dbus_path_sync) \
  X(P, secret_service_read_alias_dbus_path_sync)     \
  X(P, secret_service_delete_item_dbus_path_sync)    \
  X(P, secret_value_get)                             \
  X(P, secret_value_new)                             \
  X(P, secret_value_unref)                           \
  X(P, secret_service_store_sync)                    \
  X(P, g_error_free)                                 \
  X(P, g_free)                                       \
  X(P, g_strfreev)                                   \
  X(P, g_cancellable_new)                            \
  X(P, g_cancellable_cancel)                         \
  X(P, g_dbus_error_quark)                           \
  X(P, g_object_unref)                               \
  X(P, g_hash_table_unref)

LOADER_FUNCTION_TABLE(SecretApi, LOADER_SECRET_FUNCTIONS, );

const SecretApi& secret_api() {
  static const SecretApi api = load_function_table<SecretApi>("libsecret-1.so.0");
  return api;
}

using GErrorFree = platform::GLibErrorFree<&secret_api>;
using ObjectUnref = platform::GLibObjectUnref<&secret_api>;
struct HashUnref {
  void operator()(GHashTable* t) const { secret_api().g_hash_table_unref(t); }
};
struct PathsFree {
  void operator()(gchar** paths) const { secret_api().g_strfreev(paths); }
};
using Paths = std::unique_ptr<gchar*, PathsFree>;
struct TextFree {
  void operator()(gchar* text) const { secret_api().g_free(text); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_api().secret_value_unref(v); }
};

CredentialError error_of(GError* raw, CredentialError::Kind kind, std::string_view what) {
  std::unique_ptr<GError, GErrorFree> e(raw);
  std::string text(what);
  if (e && e->message && *e->message) {
    text += ": ";
    text += e->message;
  }
  return CredentialError{kind, std::move(text)};
}

// Without a session bus address GLib tries to start a bus through dbus-launch: a fork of this
// whole process on every connection. When no bus could be had that way, none will be for the
// rest of the process, so that failure is kept while the address stays unset.
std::mutex no_bus_mutex;
std::optional<CredentialError> no_bus;

bool bus_address_set() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

// What a call that its bound ended is told as.
enum class Waiting {
  Answer,  // the Secret Service's answer
  Unlock,  // the player, at the keyring's unlock prompt
};

// Cancels a call's GCancellable once its bound has passed, unless the call ended first (a
// cancelled unlock dismisses its prompt). Without a thread for the timer the call goes unbounded.
class CallBound {
 public:
  explicit CallBound(std::chrono::milliseconds bound, Waiting waiting = Waiting::Answer)
      : bound_(bound), waiting_(waiting) {
    if (bound.count() <= 0) return;
    cancellable_.reset(secret_api().g_cancellable_new());
    try {
      timer_ = std::jthread([this, bound](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        if (cv.wait_for(lock, stop, bound, [] { return false; }) || stop.stop_requested()) return;
        timed_out_ = true;
        secret_api().g_cancellable_cancel(cancellable_.get());
      });
    } catch (...) {
    }
  }
  ~CallBound() {
    if (timer_.joinable()) {
      timer_.request_stop();
      timer_.join();
    }
  }
  GCancellable* get() const { return cancellable_.get(); }
  bool timed_out() const { return timed_out_; }
  // The call's failure, told as a store that could not be reached when the bound ended it.
  CredentialError error(GError* raw, CredentialError::Kind kind, std::string_view what) const {
    if (!timed_out_) return error_of(raw, kind, what);
    std::unique_ptr<GError, GErrorFree> dropped(raw);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound_).count();
    if (waiting_ == Waiting::Unlock)
      return CredentialError{CredentialError::Kind::Failed,
                             fmt::format("the keyring was not unlocked within {} seconds", seconds)};
    return CredentialError{CredentialError::Kind::Unavailable,
                           fmt::format("the Secret Service did not answer within {} seconds", seconds)};
  }

 private:
  std::chrono::milliseconds bound_;
  Waiting waiting_;
  std::unique_ptr<GCancellable, ObjectUnref> cancellable_;
  std::atomic<bool> timed_out_ = false;
  std::jthread timer_;
};

std::expected<std::unique_ptr<SecretService, ObjectUnref>, CredentialError> connect(
    std::chrono::milliseconds limit) {
  const CallBound bound(limit);
  if (const std::string& why = secret_api().error; !why.empty())
    return std::unexpected(
        CredentialError{CredentialError::Kind::Unavailable, "no Secret Service is reachable: " + why});
  const bool address_set = bus_address_set();
  if (!address_set) {
    std::lock_guard lock(no_bus_mutex);
    if (no_bus) return std::unexpected(*no_bus);
  }
  GError* error = nullptr;
  SecretService* service =
      secret_api().secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, bound.get(), &error);
  if (service == nullptr) {
    // A D-Bus error comes from a bus that was reached (no Secret Service on it, say): that
    // one may change, so only a bus that could not be had at all is remembered; so may a bus
    // that did not answer in time.
    const bool bus_missing =
        error != nullptr && error->domain != secret_api().g_dbus_error_quark() && !bound.timed_out();
    CredentialError failure =
        bound.error(error, CredentialError::Kind::Unavailable, "no Secret Service is reachable");
    if (!address_set && bus_missing) {
      std::lock_guard lock(no_bus_mutex);
      no_bus = failure;
    }
    return std::unexpected(std::move(failure));
  }
  if (error) secret_api().g_error_free(error);
  return std::unique_ptr<SecretService, ObjectUnref>(service);
}

std::unique_ptr<GHashTable, HashUnref> attributes(std::string_view service, std::string_view user) {
  std::string s(service), u(user);
  return std::unique_ptr<GHashTable, HashUnref>(secret_api().secret_attributes_build(
      &CREDENTIAL_SCHEMA, "service", s.c_str(), "user", u.c_str(), nullptr));
}

// The items stored under the names: those unlocked, and those in a locked keyring.
struct Found {
  Paths unlocked;
  Paths locked;
};

std::expected<Found, CredentialError> search(SecretService* connection, std::string_view service,
                                             std::string_view user, std::chrono::milliseconds limit) {
  const CallBound bound(limit);
  auto attrs = attributes(service, user);
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  GError* error = nullptr;
  const bool searched = secret_api().secret_service_search_for_dbus_paths_sync(
      connection, &CREDENTIAL_SCHEMA, attrs.get(), bound.get(), &unlocked, &locked, &error);
  Found found{Paths(unlocked), Paths(locked)};
  if (!searched || error)
    return std::unexpected(bound.error(error, CredentialError::Kind::Failed, "the credential store failed"));
  return found;
}

// Asks the Secret Service to unlock the objects; it may show the player its unlock prompt, which
// is waited for as long as a player may take (or until it is dismissed). The objects unlocked.
std::expected<Paths, CredentialError> unlock(SecretService* connection, std::vector<const gchar*> paths,
                                             std::chrono::milliseconds limit) {
  paths.push_back(nullptr);
  const CallBound bound(limit, Waiting::Unlock);
  gchar** unlocked = nullptr;
  GError* error = nullptr;
  (void)secret_api().secret_service_unlock_dbus_paths_sync(connection, paths.data(), bound.get(), &unlocked,
                                                           &error);
  Paths out(unlocked);
  // A prompt its bound ended is dismissed, which ends the call without an error of its own.
  if (error || bound.timed_out())
    return std::unexpected(bound.error(error, CredentialError::Kind::Failed, "the credential store failed"));
  return out;
}

bool holds(gchar** paths) {
  return paths != nullptr && paths[0] != nullptr;
}

}  // namespace

std::expected<std::optional<std::string>, CredentialError> SecretServiceStore::read(std::string_view service,
                                                                                    std::string_view user) {
  auto connection = connect(bound_);
  if (!connection) return std::unexpected(connection.error());
  auto found = search(connection->get(), service, user, bound_);
  if (!found) return std::unexpected(found.error());
  Paths now_unlocked;
  const gchar* item = holds(found->unlocked.get()) ? found->unlocked.get()[0] : nullptr;
  if (item == nullptr && holds(found->locked.get())) {
    auto unlocked = unlock(connection->get(), {found->locked.get()[0]}, prompt_bound_);
    if (!unlocked) return std::unexpected(unlocked.error());
    now_unlocked = std::move(*unlocked);
    // A dismissed prompt leaves the item locked: as for a lookup, nothing is read.
    if (holds(now_unlocked.get())) item = now_unlocked.get()[0];
  }
  if (item == nullptr) return std::optional<std::string>{};
  const CallBound bound(bound_);
  GError* error = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(secret_api().secret_service_get_secret_for_dbus_path_sync(
      connection->get(), item, bound.get(), &error));
  if (error)
    return std::unexpected(bound.error(error, CredentialError::Kind::Failed, "the credential store failed"));
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_api().secret_value_get(value.get(), &length);
  return std::optional<std::string>{std::string(bytes, length)};
}

std::expected<void, CredentialError> SecretServiceStore::write(std::string_view service,
                                                               std::string_view user,
                                                               std::string_view secret) {
  auto connection = connect(bound_);
  if (!connection) return std::unexpected(connection.error());
  // The default keyring is unlocked first, where the player may be asked; storing into it is
  // then a plain call. A service without the alias is left to the store itself.
  {
    const CallBound bound(bound_);
    GError* error = nullptr;
    std::unique_ptr<gchar, TextFree> collection(secret_api().secret_service_read_alias_dbus_path_sync(
        connection->get(), "default", bound.get(), &error));
    if (error && bound.timed_out())
      return std::unexpected(
          bound.error(error, CredentialError::Kind::Failed, "the credential store failed"));
    if (error) secret_api().g_error_free(error);
    if (collection && std::string_view(collection.get()) != "/") {
      auto unlocked = unlock(connection->get(), {collection.get()}, prompt_bound_);
      if (!unlocked) return std::unexpected(unlocked.error());
      if (!holds(unlocked->get()))
        return std::unexpected(
            CredentialError{CredentialError::Kind::Failed, "the credential store is locked"});
    }
  }
  const CallBound bound(bound_);
  auto attrs = attributes(service, user);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_api().secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  std::string label = std::string(service) + " (" + std::string(user) + ")";
  GError* error = nullptr;
  gboolean stored = secret_api().secret_service_store_sync(connection->get(), &CREDENTIAL_SCHEMA, attrs.get(),
                                                           SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                           value.get(), bound.get(), &error);
  if (!stored)
    return std::unexpected(
        bound.error(error, CredentialError::Kind::Failed, "the credential store refused to store it"));
  if (error) secret_api().g_error_free(error);
  return {};
}

std::expected<void, CredentialError> SecretServiceStore::remove(std::string_view service,
                                                                std::string_view user) {
  auto connection = connect(bound_);
  if (!connection) return std::unexpected(connection.error());
  // Clearing by attributes silently skips items in a locked keyring, which would sign the
  // player out on screen while the token stays behind: find every match, locked or not
  // (asking the store to unlock them), and delete them one by one.
  auto found = search(connection->get(), service, user, bound_);
  if (!found) return std::unexpected(found.error());
  std::vector<const gchar*> items;
  for (gchar** at = found->unlocked.get(); at != nullptr && *at != nullptr; ++at) items.push_back(*at);
  std::size_t locked = 0;
  Paths now_unlocked;
  if (holds(found->locked.get())) {
    std::vector<const gchar*> asked;
    for (gchar** at = found->locked.get(); *at != nullptr; ++at) asked.push_back(*at);
    auto unlocked = unlock(connection->get(), asked, prompt_bound_);
    if (!unlocked) return std::unexpected(unlocked.error());
    now_unlocked = std::move(*unlocked);
    locked = asked.size();
    for (gchar** at = now_unlocked.get(); at != nullptr && *at != nullptr; ++at, --locked)
      items.push_back(*at);
  }
  for (const gchar* item : items) {
    const CallBound bound(bound_);
    GError* error = nullptr;
    if (!secret_api().secret_service_delete_item_dbus_path_sync(connection->get(), item, bound.get(), &error))
      return std::unexpected(
          bound.error(error, CredentialError::Kind::Failed, "the credential store failed"));
  }
  if (locked > 0)
    return std::unexpected(CredentialError{CredentialError::Kind::Failed, "the credential store is locked"});
  return {};
}

CredentialStore& system_credential_store() {
  static SecretServiceStore store;
  return store;
}

CredentialStore& command_line_credential_store() {
  static SecretServiceStore store(COMMAND_LINE_KEYRING_BOUND, COMMAND_LINE_UNLOCK_BOUND);
  return store;
}

}  // namespace loader::platform
