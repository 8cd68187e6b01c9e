// Ed25519 over libsodium, whose verification is strict: it refuses a non-canonical S,
// small-order public keys and small-order R, which OpenSSL's verification accepts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace loader::core {

using Ed25519Seed = std::array<std::uint8_t, 32>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// The public key that belongs to a 32-byte secret seed (RFC 8032).
Ed25519PublicKey ed25519_public_key(const Ed25519Seed& seed);
Ed25519Signature ed25519_sign(const Ed25519Seed& seed, std::string_view message);
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& signature);

// Overwrites memory that held a secret so the compiler cannot drop the store.
void wipe_secret(void* data, std::size_t size);

}  // namespace loader::core
