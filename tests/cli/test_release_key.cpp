// The release key of the test copy of the program: the public key of the tests' fixed seed.
#include "build_values/release_key.hpp"
#include "support/bundle_builder.hpp"

namespace loader::build_values {

std::string_view release_pubkey_hex() {
  static const std::string key = testing::test_public_key_hex();
  return key;
}

}  // namespace loader::build_values
