// The trust every bundle check of the command line passes, decided by the build.
#pragma once

#include "store/bundle.hpp"

namespace loader::cli {

bool is_developer_build();

// Signed with the release key, or Developer when the build has none. A key that does
// not decode gives a trust that refuses every bundle rather than one that accepts all.
store::BundleTrust build_trust();

}  // namespace loader::cli
