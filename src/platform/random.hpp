#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

namespace loader::platform {

// Fills `out` from the kernel's random source (getrandom). Failures are reported, never
// papered over with a weaker source.
std::expected<void, std::error_code> secure_random(std::span<std::uint8_t> out);

}  // namespace loader::platform
