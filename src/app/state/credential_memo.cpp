/*
 * Keeps the answers of a wrapped credential store, keyed by service and user, so repeated reads
 * skip the store. Replacing the store, `forget`, or a changed stamp of the account file clears
 * every answer and raises `generation_`. `read` looks up and snapshots the store under `mutex_`,
 * asks the store with the lock released, then keeps the answer only if no clear happened
 * meanwhile. `write` and `remove` clear the answers first, then pass straight through. A missing
 * store yields an Unavailable error that is never kept.
 */
#include "app/state/credential_memo.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "auth/account.hpp"

namespace loader::app {

void CredentialMemo::set_store(std::shared_ptr<platform::CredentialStore> store) {
  std::lock_guard lock(mutex_);
  // Setting the same store again keeps the answers.
  if (store != store_) {
    store_ = std::move(store);
    answers_.clear();
    ++generation_;
  }
}

void CredentialMemo::forget() {
  std::lock_guard lock(mutex_);
  answers_.clear();
  ++generation_;
}

void CredentialMemo::watch_account_file(const std::filesystem::path& data_home) {
  struct stat st {};
  // A missing or unreadable file stamps as "none", so it stays unchanged until the file appears.
  // The first call always clears, since `account_stamp_` starts empty.
  std::string stamp = "none";
  // The stat runs before locking, so the mutex is never held across a filesystem call.
  if (::stat((data_home / auth::ACCOUNT_FILE).c_str(), &st) == 0)
    stamp = fmt::format("{} {} {} {}.{} {}.{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                        st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  std::lock_guard lock(mutex_);
  if (account_stamp_ == stamp) return;
  account_stamp_ = std::move(stamp);
  answers_.clear();
  ++generation_;
}

std::shared_ptr<platform::CredentialStore> CredentialMemo::store_locked() {
  std::lock_guard lock(mutex_);
  return store_;
}

std::expected<std::optional<std::string>, platform::CredentialError> CredentialMemo::read(
    std::string_view service, std::string_view user) {
  // For example, service "a" and user "b" give the key "a\nb".
  std::string key = fmt::format("{}\n{}", service, user);
  std::uint64_t generation = 0;
  std::shared_ptr<platform::CredentialStore> store;
  {
    std::lock_guard lock(mutex_);
    // Kept errors are returned too, not only found or absent secrets.
    if (auto it = answers_.find(key); it != answers_.end()) return it->second;
    generation = generation_;
    store = store_;
  }
  if (!store)
    return std::unexpected(platform::CredentialError{platform::CredentialError::Kind::Unavailable, ""});
  // The lock is not held here, so a slow store does not block other callers.
  auto answer = store->read(service, user);
  std::lock_guard lock(mutex_);
  // Any clear during the store call raises `generation_`, so a possibly stale answer is returned
  // but not kept.
  if (generation == generation_) answers_.insert_or_assign(std::move(key), answer);
  return answer;
}

std::expected<void, platform::CredentialError> CredentialMemo::write(std::string_view service,
                                                                     std::string_view user,
                                                                     std::string_view secret) {
  // Clearing first means later reads ask the store again, and a read already in flight will not
  // keep its answer.
  forget();
  auto store = store_locked();
  if (!store)
    return std::unexpected(platform::CredentialError{platform::CredentialError::Kind::Unavailable, ""});
  return store->write(service, user, secret);
}

std::expected<void, platform::CredentialError> CredentialMemo::remove(std::string_view service,
                                                                      std::string_view user) {
  forget();
  auto store = store_locked();
  if (!store)
    return std::unexpected(platform::CredentialError{platform::CredentialError::Kind::Unavailable, ""});
  return store->remove(service, user);
}

}  // namespace loader::app
