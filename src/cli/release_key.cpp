#include "cli/release_key.hpp"

#include "build_config.hpp"

namespace loader::cli {

std::string_view release_pubkey_hex() {
  return build::RELEASE_PUBKEY;
}

}  // namespace loader::cli
