#include "build_values/release_key.hpp"

#include "build_config.hpp"

namespace loader::build_values {

std::string_view release_pubkeys_hex() {
  return build::RELEASE_PUBKEYS;
}

}  // namespace loader::build_values
