// take-release FOLDER: takes the release that FOLDER offers, laid out as the live service serves
// it (latest.json, releases/, objects/), into the data home REVOVAVOVIV_HOME names, as a player's
// sync takes it: the same record, archives, file list and objects, through the same readers,
// checks and installation. It prints the steps a sync prints.
//
// It judges no signature: whether a launcher takes the game is that launcher's own check
// (`verify` in the same data home), so the launcher a release ships is the one asked.
#include <cstdio>
#include <filesystem>
#include <stop_token>
#include <string>

#include <fmt/format.h>

#include "cli/live_sync_command.hpp"
#include "cli/output.hpp"
#include "cli/progress_printers.hpp"
#include "core/text.hpp"
#include "platform/process_init.hpp"
#include "store/data_home.hpp"
#include "update/live_sync.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace loader;
  platform::init_process();
  if (argc != 2) {
    fmt::print(stderr, "usage: take-release FOLDER (a folder laid out as the live service)\n");
    return 2;
  }
  std::error_code ec;
  const fs::path folder = fs::absolute(argv[1], ec);
  if (ec || !fs::is_directory(folder, ec)) {
    fmt::print(stderr, "{} is not a folder of the live service's files.\n", core::terminal_safe(argv[1]));
    return 1;
  }
  update::LiveSyncOptions options = cli::build_live_sync_options();
  options.trust = store::BundleTrust::developer();
  options.served_folder = folder;
  const fs::path home = store::data_home();
  const auto lock = cli::hold_data_lock(home);
  if (!lock) {
    cli::write_out(stderr, core::terminal_safe(lock.error()) + "\n", cli::Flush::Yes);
    return 1;
  }
  auto result =
      update::live_sync(home, false, false, cli::print_live_sync_progress(), options, std::stop_token{});
  std::fflush(stdout);
  if (!result) {
    cli::write_out(stderr, core::terminal_safe(result.error()) + "\n", cli::Flush::Yes);
    return 1;
  }
  return 0;
}
