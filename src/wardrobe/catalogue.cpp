#include "wardrobe/catalogue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <variant>

#include "core/digest.hpp"
#include "core/worker_pool.hpp"
#include "net/download.hpp"
#include "wardrobe/capes.hpp"
#include "wardrobe/files.hpp"

namespace loader::wardrobe {

namespace fs = std::filesystem;

namespace {

class MemoryWriter final : public net::ByteWriter {
 public:
  std::expected<void, std::string> write(std::string_view chunk) override {
    bytes.append(chunk);
    return {};
  }
  std::string bytes;
};

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool cached_copy_is_good(const fs::path& file, const CatalogCape& cape) {
  auto bytes = read_regular_file(file, CAPE_PNG_LIMIT);
  if (!bytes) return false;
  return core::sha256_hex(*bytes) == cape.sha256 && normalize_cape_png(*bytes).has_value();
}

CapeOutcome fetch_one(const CatalogCape& cape, const fs::path& data, const net::DownloadClient& client,
                      const CapeDownloadSettings& settings, const std::stop_token& stop) {
  auto file = catalog_cache_path(data, cape);
  if (!file) return std::unexpected(file.error());
  if (cached_copy_is_good(*file, cape)) return {};
  if (stop.stop_requested()) return std::unexpected(std::string(net::DOWNLOAD_CANCELLED));

  std::string_view host = settings.texture_host;
  while (!host.empty() && host.back() == '/') host.remove_suffix(1);
  // The texture host is reached over a secure connection only.
  if (!host.starts_with("https://")) return std::unexpected(std::string(net::ADDRESS_NOT_ALLOWED));
  std::string address = fmt::format("{}/texture/{}", host, cape.texture);
  MemoryWriter writer;
  auto got = net::download_to_writer(
      client, address, writer, CAPE_DOWNLOAD_LIMIT, [](std::uint64_t) {}, stop);
  if (!got) return std::unexpected(got.error());
  if (core::sha256_hex(writer.bytes) != cape.sha256)
    return std::unexpected(fmt::format("{} texture verification failed. Try again later.", cape.name));
  if (auto atlas = normalize_cape_png(writer.bytes); !atlas) return std::unexpected(atlas.error());

  if (auto r = create_folders(file->parent_path()); !r) return std::unexpected(r.error());
  fs::path part = *file;
  part.replace_extension("part");
  auto cached = net::PartFileWriter::create(*file, core::DigestKind::Sha256, {.part_path = part});
  if (!cached) return std::unexpected(cached.error());
  if (auto r = cached->write(writer.bytes); !r) return std::unexpected(r.error());
  if (auto r = cached->commit({.size = writer.bytes.size()}); !r) return std::unexpected(r.error().detail);
  return {};
}

}  // namespace

void describe_json(core::json::RecordSpec<CatalogCape>& spec) {
  spec.name("struct CatalogCape")
      .field("name", &CatalogCape::name)
      .field("texture", &CatalogCape::texture)
      .field("source", &CatalogCape::source)
      .field("category", &CatalogCape::category)
      .field("sha256", &CatalogCape::sha256);
}

std::expected<std::vector<CatalogCape>, std::string> parse_catalogue(std::string_view text) {
  auto capes = core::json::read_json<std::vector<CatalogCape>>(text);
  if (!capes) return std::unexpected(capes.error().text());
  return std::move(*capes);
}

const std::vector<CatalogCape>& builtin_catalogue() {
  static const std::vector<CatalogCape> catalogue = [] {
    auto parsed = parse_catalogue(builtin_catalogue_text());
    if (!parsed) {
      std::fprintf(stderr, "The built-in cape catalogue does not parse: %s\n", parsed.error().c_str());
      std::abort();
    }
    return std::move(*parsed);
  }();
  return catalogue;
}

std::expected<fs::path, std::string> catalog_cache_path(const fs::path& data, const CatalogCape& cape) {
  const std::string& t = cape.texture;
  if (t.size() < 40 || t.size() > 64 || !std::all_of(t.begin(), t.end(), is_hex))
    return std::unexpected(std::string("Invalid cape texture ID."));
  return data / "capes" / "catalog-cache" / (t + ".png");
}

std::vector<CapeOutcome> cape_download_worker(std::span<const CatalogCape> run, const fs::path& data,
                                              const CapeDownloadSettings& settings, std::stop_token stop) {
  // Each worker has its own agents: no connection is shared between threads.
  net::DownloadClient client = net::new_download_client(settings.agent_options);
  std::vector<CapeOutcome> outcomes;
  outcomes.reserve(run.size());
  for (const CatalogCape& cape : run) outcomes.push_back(fetch_one(cape, data, client, settings, stop));
  return outcomes;
}

CatalogueLoaded download_catalogue(std::span<const CatalogCape> capes, const CapeWorkerBody& body) {
  const std::size_t runs = (capes.size() + CAPES_PER_WORKER - 1) / CAPES_PER_WORKER;
  auto run_at = [&](std::size_t r) {
    const std::size_t first = r * CAPES_PER_WORKER;
    return capes.subspan(first, std::min(CAPES_PER_WORKER, capes.size() - first));
  };
  // A worker per run, so every run downloads at once; one run's fault leaves the others be.
  auto outcomes = core::run_each(
      runs, {.workers = runs},
      [&](std::size_t r, core::TaskContext&) -> std::expected<std::vector<CapeOutcome>, std::monostate> {
        return body(run_at(r));
      });
  CatalogueLoaded message;
  message.given = capes.size();
  for (std::size_t r = 0; r < runs; ++r) {
    // A run that threw, lost its outcomes or never started counts as one stopped worker.
    if (!outcomes[r] || outcomes[r]->size() != run_at(r).size()) {
      message.failures.emplace_back(WORKER_STOPPED);
      continue;
    }
    for (auto& outcome : *outcomes[r]) {
      if (outcome)
        ++message.cached;
      else
        message.failures.push_back(std::move(outcome.error()));
    }
  }
  return message;
}

void run_cape_downloads(std::vector<CatalogCape> capes, const fs::path& data,
                        const CapeDownloadSettings& settings,
                        const std::function<void(CatalogueLoaded)>& send,
                        const std::function<void()>& repaint, std::stop_token stop) {
  CapeWorkerBody body = [&](std::span<const CatalogCape> run) {
    return cape_download_worker(run, data, settings, stop);
  };
  CatalogueLoaded message;
  try {
    message = download_catalogue(capes, body);
  } catch (...) {
    // The window waits for this one message: a fault here still ends in it.
    message = CatalogueLoaded{{std::string(WORKER_STOPPED)}, 0, capes.size()};
  }
  if (send) send(std::move(message));
  if (repaint) repaint();
}

}  // namespace loader::wardrobe
