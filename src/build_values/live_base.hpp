// The live release service's base address the program was built with.
#pragma once

#include <string_view>

namespace loader::build_values {

// As configured (REVOVAVOVIV_LIVE_BASE_URL). Defined in a file of its own, so a test build can
// link the same program with a base of its own.
std::string_view live_base_url();

}  // namespace loader::build_values
