// The built-in catalogue of well-known capes and the job that downloads, verifies and caches
// their pictures under <data>/capes/catalog-cache, one pool worker per run of 13 capes.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "net/http.hpp"

namespace loader::wardrobe {

struct CatalogCape {
  std::string name;
  std::string texture;  // texture id on the texture host: 40 to 64 hex digits
  std::string source;   // a public page about the cape
  std::string category;
  std::string sha256;  // of the texture PNG's exact bytes
  friend bool operator==(const CatalogCape&, const CatalogCape&) = default;
};
void describe_json(core::json::RecordSpec<CatalogCape>& spec);

// The job's one final message.
struct CatalogueLoaded {
  std::vector<std::string> failures;  // in catalogue order
  std::size_t cached = 0;             // capes that ended cached and verified
  std::size_t given = 0;
  friend bool operator==(const CatalogueLoaded&, const CatalogueLoaded&) = default;
};

// Where the pictures come from: the build's texture host (https), and the agents' trust and
// limits (tests hand in their CA).
struct CapeDownloadSettings {
  std::string texture_host;
  net::AgentOptions agent_options{};
};

inline constexpr std::size_t CAPES_PER_WORKER = 13;
inline constexpr std::uint64_t CAPE_DOWNLOAD_LIMIT = 1'048'576;
inline constexpr std::string_view WORKER_STOPPED = "Cape download worker stopped. Retry downloads.";

std::expected<std::vector<CatalogCape>, std::string> parse_catalogue(std::string_view text);
// The catalogue carried in the program.
std::string_view builtin_catalogue_text();
// Parsed once; the built-in text always parses (a failure stops the program).
const std::vector<CatalogCape>& builtin_catalogue();

// <data>/capes/catalog-cache/<texture>.png, or "Invalid cape texture ID.".
std::expected<std::filesystem::path, std::string> catalog_cache_path(const std::filesystem::path& data,
                                                                     const CatalogCape& cape);

// Nothing on success, else the failure text.
using CapeOutcome = std::expected<void, std::string>;

// `stop` cancels the transfer under way; the capes not yet fetched fail as cancelled.
std::vector<CapeOutcome> cape_download_worker(std::span<const CatalogCape> run,
                                              const std::filesystem::path& data,
                                              const CapeDownloadSettings& settings, std::stop_token stop);

using CapeWorkerBody = std::function<std::vector<CapeOutcome>(std::span<const CatalogCape>)>;

// Downloads what is missing or damaged and returns the summary the job sends: one worker of
// the pool per run of 13 consecutive capes, outcomes in catalogue order. A run whose worker
// stopped by a fault gives the single text WORKER_STOPPED in place of its outcomes.
CatalogueLoaded download_catalogue(std::span<const CatalogCape> capes, const CapeWorkerBody& body);

// The whole job: downloads with the real workers, then sends one CatalogueLoaded and asks
// for a repaint. After `stop` every cape not already cached fails as cancelled.
void run_cape_downloads(std::vector<CatalogCape> capes, const std::filesystem::path& data,
                        const CapeDownloadSettings& settings,
                        const std::function<void(CatalogueLoaded)>& send,
                        const std::function<void()>& repaint, std::stop_token stop);

}  // namespace loader::wardrobe
