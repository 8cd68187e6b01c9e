// The credential memo of the installed-state reads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"

namespace loader::app {

// A credential store that keeps the answers of the one behind it, so that the periodic
// refresh asks the system's store (a D-Bus round trip, or a failed session-bus start) only
// when something points to a change: the account file changed, or a refresh after a player's
// request forgot the answers. Safe from any thread.
class CredentialMemo final : public platform::CredentialStore {
 public:
  void set_store(std::shared_ptr<platform::CredentialStore> store);
  void forget();
  // Forgets the answers when the account file's size, time or identity differs from the last
  // look (a sign-in writes it, a sign-out removes it, also from another process).
  void watch_account_file(const std::filesystem::path& data_home);

  std::expected<std::optional<std::string>, platform::CredentialError> read(std::string_view service,
                                                                            std::string_view user) override;
  std::expected<void, platform::CredentialError> write(std::string_view service, std::string_view user,
                                                       std::string_view secret) override;
  std::expected<void, platform::CredentialError> remove(std::string_view service,
                                                        std::string_view user) override;

 private:
  std::shared_ptr<platform::CredentialStore> store_locked();
  std::mutex mutex_;
  std::shared_ptr<platform::CredentialStore> store_;
  std::uint64_t generation_ = 0;  // counts forgets: an answer read across one is not kept
  std::map<std::string, std::expected<std::optional<std::string>, platform::CredentialError>, std::less<>>
      answers_;
  std::optional<std::string> account_stamp_;
};

}  // namespace loader::app
