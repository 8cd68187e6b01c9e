#include "platform/credential_store.hpp"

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
#define LOADER_SECRET_FUNCTIONS(X, P) \
  X(P, secret_service_get_sync)       \
  X(P, secret_attributes_build)       \
  X(P, secret_service_lookup_sync)    \
  X(P, secret_value_get)              \
  X(P, secret_value_new)              \
  X(P, secret_value_unref)            \
  X(P, secret_service_store_sync)     \
  X(P, secret_service_search_sync)    \
  X(P, secret_item_get_locked)        \
  X(P, secret_item_delete_sync)       \
  X(P, g_error_free)                  \
  X(P, g_cancellable_new)             \
  X(P, g_cancellable_cancel)          \
  X(P, g_dbus_error_quark)            \
  X(P, g_object_unref)                \
  X(P, g_hash_table_unref)            \
  X(P, g_list_free_full)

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
struct ItemListFree {
  void operator()(GList* items) const { secret_api().g_list_free_full(items, secret_api().g_object_unref); }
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

// Cancels a call's GCancellable once its bound has passed, unless the call ended first. Without
// a thread for the timer the call goes unbounded.
class CallBound {
 public:
  explicit CallBound(std::chrono::milliseconds bound) : bound_(bound) {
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
    return CredentialError{CredentialError::Kind::Unavailable,
                           fmt::format("the Secret Service did not answer within {} seconds",
                                       std::chrono::duration_cast<std::chrono::seconds>(bound_).count())};
  }

 private:
  std::chrono::milliseconds bound_;
  std::unique_ptr<GCancellable, ObjectUnref> cancellable_;
  std::atomic<bool> timed_out_ = false;
  std::jthread timer_;
};

std::expected<std::unique_ptr<SecretService, ObjectUnref>, CredentialError> connect(const CallBound& bound) {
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

}  // namespace

std::expected<std::optional<std::string>, CredentialError> SecretServiceStore::read(std::string_view service,
                                                                                    std::string_view user) {
  const CallBound bound(bound_);
  auto connection = connect(bound);
  if (!connection) return std::unexpected(connection.error());
  auto attrs = attributes(service, user);
  GError* error = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(secret_api().secret_service_lookup_sync(
      connection->get(), &CREDENTIAL_SCHEMA, attrs.get(), bound.get(), &error));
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
  const CallBound bound(bound_);
  auto connection = connect(bound);
  if (!connection) return std::unexpected(connection.error());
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
  const CallBound bound(bound_);
  auto connection = connect(bound);
  if (!connection) return std::unexpected(connection.error());
  auto attrs = attributes(service, user);
  GError* error = nullptr;
  // Clearing by attributes silently skips items in a locked keyring, which would sign the
  // player out on screen while the token stays behind: find every match, locked or not
  // (asking the store to unlock them), and delete them one by one.
  GList* items = secret_api().secret_service_search_sync(
      connection->get(), &CREDENTIAL_SCHEMA, attrs.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), bound.get(), &error);
  std::unique_ptr<GList, ItemListFree> found(items);
  if (error)
    return std::unexpected(bound.error(error, CredentialError::Kind::Failed, "the credential store failed"));
  bool locked = false;
  for (GList* at = found.get(); at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (secret_api().secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    if (!secret_api().secret_item_delete_sync(item, bound.get(), &error))
      return std::unexpected(
          bound.error(error, CredentialError::Kind::Failed, "the credential store failed"));
  }
  if (locked)
    return std::unexpected(CredentialError{CredentialError::Kind::Failed, "the credential store is locked"});
  return {};
}

CredentialStore& system_credential_store() {
  static SecretServiceStore store;
  return store;
}

CredentialStore& command_line_credential_store() {
  static SecretServiceStore store(COMMAND_LINE_KEYRING_BOUND);
  return store;
}

}  // namespace loader::platform
