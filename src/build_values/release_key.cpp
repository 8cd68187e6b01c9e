#include "build_values/release_key.hpp"

#include "build_config.hpp"

namespace loader::build_values {

std::string_view release_pubkey_hex() {
  return build::RELEASE_PUBKEY;
}

}  // namespace loader::build_values
