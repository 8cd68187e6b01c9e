// Builds game bundle folders for tests: files, a manifest as the packer writes it, and a
// signature made with a key from a fixed seed. Header-only: users link loader_store.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/digest.hpp"
#include "core/ed25519.hpp"
#include "core/hex.hpp"
#include "store/bundle.hpp"
#include "store/pack.hpp"
#include "support/temp_dir.hpp"

namespace loader::testing {

// The signing seed of every signed test bundle; its public key is the test release key.
inline core::Ed25519Seed test_seed() {
  core::Ed25519Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0xA0 + i);
  return seed;
}
inline core::Ed25519PublicKey test_public_key() {
  return core::ed25519_public_key(test_seed());
}
inline std::string test_public_key_hex() {
  auto key = test_public_key();
  return core::hex_encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}
inline std::string test_seed_hex() {
  auto seed = test_seed();
  return core::hex_encode(std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()));
}

inline store::Manifest manifest_for(const std::string& version,
                                    const std::map<std::string, std::string>& files) {
  store::Manifest m;
  m.version = version;
  m.game = "26.3";
  m.min_loader = "0.1.0";
  for (const auto& [path, content] : files)
    m.files.push_back(store::FileEntry{path, core::sha256_hex(content), content.size()});
  return m;
}

// Writes manifest.sig for the manifest.json already in the folder.
inline void sign_bundle(const std::filesystem::path& dir, const core::Ed25519Seed& seed = test_seed()) {
  auto sig = core::ed25519_sign(seed, read_text(dir / "manifest.json"));
  write_text(dir / "manifest.sig",
             core::hex_encode(std::string_view(reinterpret_cast<const char*>(sig.data()), 64)));
}

// A manifest.json listing every file now below `dir` (the manifest files aside), as an install
// leaves one: a program the launcher starts from there must hold the bytes it lists.
inline void list_bundle_files(const std::filesystem::path& dir, const std::string& version = "1.0.0") {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string path = e.path().lexically_relative(dir).generic_string();
    if (e.is_regular_file() && !e.is_symlink() && path != "manifest.json" && path != "manifest.sig")
      files[path] = read_text(e.path());
  }
  write_text(dir / "manifest.json", *store::manifest_json_bytes(manifest_for(version, files)));
}

// A bundle folder with the given files (path -> content) and their manifest.
inline void make_bundle(const std::filesystem::path& dir, const std::string& version,
                        const std::map<std::string, std::string>& files, bool sign = false) {
  std::filesystem::create_directories(dir);
  for (const auto& [path, content] : files) write_text(dir / path, content);
  write_text(dir / "manifest.json", *store::manifest_json_bytes(manifest_for(version, files)));
  if (sign) sign_bundle(dir);
}

}  // namespace loader::testing
