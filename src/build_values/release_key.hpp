// The release public key the program was built with.
#pragma once

#include <string_view>

namespace loader::build_values {

// 64 hex digits; empty in a developer build. Defined in a file of its own, so a test build can
// link the same program with a key of its own.
std::string_view release_pubkey_hex();

}  // namespace loader::build_values
