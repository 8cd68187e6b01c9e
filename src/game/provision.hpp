// The vanilla game files and a Java runtime, fetched from Mojang's hosts into the data home's
// inputs folder in the layout the preparer reads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/progress.hpp"
#include "net/http.hpp"

namespace loader::game {

// Base addresses without a trailing "/", fixed when the program is built.
struct MojangHosts {
  std::string meta;           // the version manifest
  std::string launcher_meta;  // the Java runtime catalogue
  std::string assets;         // asset files, by hash
};

// The most each metadata document may hold, in bytes: far above Mojang's real documents (under a
// megabyte), and low enough that reading and parsing one at its bound takes a modest amount of
// memory. The asset index and the runtime file list are listed with their sizes, so one listed
// above its bound is refused before it is fetched; the others are cut off at it.
struct MetadataBounds {
  std::uint64_t version_index = 8ull << 20;
  std::uint64_t version_record = 4ull << 20;
  std::uint64_t asset_index = 16ull << 20;
  std::uint64_t runtime_catalogue = 8ull << 20;
  std::uint64_t runtime_file_list = 16ull << 20;
};

struct ProvisionOptions {
  MojangHosts hosts;
  net::AgentOptions agent{};  // tests hand in their CA
  // Ends every transfer and the run with it.
  std::stop_token stop{};
  MetadataBounds bounds{};  // tests hand in small ones
};

struct ProvisionedResources {
  std::filesystem::path game_files;  // inputs/minecraft
  std::filesystem::path java_home;   // inputs/runtime/<component>
};

inline constexpr std::string_view VERSION_MANIFEST_PATH = "/mc/game/version_manifest_v2.json";
inline constexpr std::string_view RUNTIME_CATALOGUE_PATH =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

std::expected<ProvisionedResources, std::string> provision_resources(const std::filesystem::path& data_home,
                                                                     const core::ProgressSink& sink,
                                                                     const ProvisionOptions& options);

}  // namespace loader::game
