#include "build_values/live_base.hpp"

#include "build_config.hpp"

namespace loader::build_values {

std::string_view live_base_url() {
  return build::LIVE_BASE_URL;
}

}  // namespace loader::build_values
