// The release public key the program was built with, and the trust every bundle check
// of the command line passes.
#pragma once

#include <string_view>

#include "store/bundle.hpp"

namespace loader::cli {

// 64 hex digits, or empty in a developer build. Defined in a file of its own, so a test
// build can link the same program with a key of its own.
std::string_view release_pubkey_hex();

bool is_developer_build();

// Signed with the release key, or Developer when the build has none. A key that does
// not decode gives a trust that refuses every bundle rather than one that accepts all.
store::BundleTrust build_trust();

}  // namespace loader::cli
