// Secrets kept for the user by the system (refresh tokens, sessions). The launcher never
// writes a secret to a file of its own: when the system store cannot be reached, storing
// fails and reading finds nothing.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace loader::platform {

struct CredentialError {
  enum class Kind {
    Unavailable,  // no credential store is reachable (no session bus, no Secret Service)
    Failed,       // the store answered but refused or failed the operation
  };
  Kind kind = Kind::Failed;
  // The store's own description; it never holds the secret.
  std::string text;
};

// One entry is named by a service and a user name; its secret is text.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // None when no secret is stored under the names.
  virtual std::expected<std::optional<std::string>, CredentialError> read(std::string_view service,
                                                                          std::string_view user) = 0;
  // Replaces what was stored under the names.
  virtual std::expected<void, CredentialError> write(std::string_view service, std::string_view user,
                                                     std::string_view secret) = 0;
  // Nothing stored under the names is not a failure.
  virtual std::expected<void, CredentialError> remove(std::string_view service, std::string_view user) = 0;
};

// The Secret Service of the user's session bus (GNOME Keyring, KWallet, KeePassXC...).
// Only the D-Bus service is used, never libsecret's file backend.
class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore() = default;
  // Each call gives up after `bound` (one that never answers is Unavailable), but for an unlock
  // of the keyring, where the player may be typing a password into its prompt: that waits until
  // the prompt is answered or dismissed, or `unlock_bound` has passed. 0: no bound.
  SecretServiceStore(std::chrono::milliseconds bound, std::chrono::milliseconds unlock_bound)
      : bound_(bound), prompt_bound_(unlock_bound) {}
  std::expected<std::optional<std::string>, CredentialError> read(std::string_view service,
                                                                  std::string_view user) override;
  std::expected<void, CredentialError> write(std::string_view service, std::string_view user,
                                             std::string_view secret) override;
  std::expected<void, CredentialError> remove(std::string_view service, std::string_view user) override;

 private:
  std::chrono::milliseconds bound_{0};
  std::chrono::milliseconds prompt_bound_{0};
};

// The store the program uses.
CredentialStore& system_credential_store();
// The same for a command of the command line, which nothing else would end: a keyring that
// does not answer within a few seconds counts as one that cannot be reached, though its unlock
// prompt waits for the player far longer.
CredentialStore& command_line_credential_store();
inline constexpr std::chrono::seconds COMMAND_LINE_KEYRING_BOUND{5};
inline constexpr std::chrono::minutes COMMAND_LINE_UNLOCK_BOUND{10};

// A store that lives as long as the object: for tests and for callers that must not touch
// the user's real store.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, CredentialError> read(std::string_view service,
                                                                  std::string_view user) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key(service, user));
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  std::expected<void, CredentialError> write(std::string_view service, std::string_view user,
                                             std::string_view secret) override {
    std::lock_guard lock(mutex_);
    entries_[key(service, user)] = std::string(secret);
    return {};
  }
  std::expected<void, CredentialError> remove(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    entries_.erase(key(service, user));
    return {};
  }

 private:
  static std::pair<std::string, std::string> key(std::string_view service, std::string_view user) {
    return {std::string(service), std::string(user)};
  }
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace loader::platform
