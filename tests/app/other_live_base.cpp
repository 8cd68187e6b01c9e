// A live base with one slip in it: the launcher a distributor would ship had they mistyped
// REVOVAVOVIV_LIVE_BASE_URL, with the right key.
#include "build_values/live_base.hpp"

namespace loader::build_values {

std::string_view live_base_url() {
  return "https://live.h10.tset/";
}

}  // namespace loader::build_values
