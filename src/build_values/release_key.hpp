// The release public keys the program was built with.
#pragma once

#include <string_view>

namespace loader::build_values {

// 64 hex digits for each key, separated by commas; empty in a developer build. Defined in a file
// of its own, so a test build can link the same program with keys of its own.
std::string_view release_pubkeys_hex();

}  // namespace loader::build_values
