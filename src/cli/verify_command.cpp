#include <fmt/format.h>

#include <cstdlib>

#include "cli/build_trust.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "store/data_home.hpp"
#include "store/settings.hpp"
#include "store/versions.hpp"

namespace loader::cli {

namespace {

// REVOVAVOVIV_HASH_THREADS: 1 to 64 threads; anything else leaves the choice to the check.
unsigned hash_threads_from_environment() {
  const char* text = std::getenv("REVOVAVOVIV_HASH_THREADS");
  if (text == nullptr) return 0;
  auto n = core::parse_u64_digits(text);
  return n && *n >= 1 && *n <= 64 ? static_cast<unsigned>(*n) : 0;
}

}  // namespace

CommandResult verify_command(CommandArgs) {
  const auto home = store::data_home();
  (void)store::load_settings(home);
  auto dir = store::current_version_dir(home);
  if (!dir) return std::unexpected(store::no_current_version_text(home));
  // A command runs to its end: nothing asks it to stop.
  auto manifest = store::verify_bundle(*dir, build_trust(), "Checking game files", core::ignore_progress(),
                                       std::stop_token{}, hash_threads_from_environment());
  if (!manifest)
    return std::unexpected(store::fmt_bundle_error(
        store::as_installed_version_error(std::move(manifest.error()), dir->filename().string())));
  print("{} verified: {} files, {}.\n", core::terminal_safe(manifest->version), manifest->files.size(),
        core::size_text(store::total_size(manifest->files)));
  return {};
}

}  // namespace loader::cli
