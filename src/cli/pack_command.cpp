#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "core/text.hpp"
#include "store/pack.hpp"

namespace loader::cli {

CommandResult pack_command(CommandArgs args) {
  auto packed = store::pack_bundle(args);
  if (!packed) return std::unexpected(packed.error());
  print("Packed {}: {} files, {}{}.\n", packed->version, packed->files, core::size_text(packed->bytes),
        packed->is_signed ? ", signed" : ", unsigned");
  for (const auto& warning : packed->warnings) print(stderr, "{}\n", core::terminal_safe(warning));
  return {};
}

}  // namespace loader::cli
