/*
 * Fetches everything the preparation needs into the data home's inputs folder: the game version
 * record, the client and server files, the libraries, the resource files and a Java runtime. The
 * version index leads to the record, whose SHA-1 is checked before the record is saved. The
 * record's entries, the resource index and the runtime file list each become DownloadJobs
 * collected in one list. That list is sorted, stripped of repeated paths and handed to
 * download_all in a single pass. Last, the Java program is checked to exist and made executable,
 * and the game files folder and Java home are returned.
 */
#include "game/provision.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/digest.hpp"
#include "core/hex.hpp"
#include "core/json.hpp"
#include "core/path_error.hpp"
#include "game/resource_download.hpp"
#include "game/vantide.hpp"
#include "net/download.hpp"
#include "platform/process.hpp"
#include "platform/program_names.hpp"
#include "platform/remove_tree.hpp"

namespace loader::game {

namespace fs = std::filesystem;
using core::json::Value;

namespace {

// A function-local static, so `at` can return a reference for anything absent, and that reference
// stays valid for the whole program.
const Value& null_value() {
  static const Value v;
  return v;
}

// The member `key` of an object, or null.
const Value& at(const Value& v, std::string_view key) {
  // Non-objects also give the null value, so chained lookups such as at(at(x, "a"), "b") need no
  // check between steps.
  if (v.kind != Value::Kind::Object) return null_value();
  const Value* found = v.find(key);
  return found != nullptr ? *found : null_value();
}

Value string_value(std::string text) {
  Value v;
  v.kind = Value::Kind::String;
  v.text = std::move(text);
  return v;
}

std::expected<Value, std::string> fetch_json(const net::DownloadClient& client, const std::string& url,
                                             std::uint64_t limit, std::stop_token stop,
                                             std::string* text_out = nullptr) {
  auto text = net::http_get_text(client, url, limit, std::move(stop));
  if (!text) return std::unexpected(text.error());
  auto value = core::json::parse(*text);
  if (!value) return std::unexpected(value.error().text());
  // The raw text is handed out only after it parsed, and it is moved, not copied.
  if (text_out != nullptr) *text_out = std::move(*text);
  return std::move(*value);
}

// Members of an object in the order of their names.
std::vector<const core::json::Member*> by_name(const Value& object) {
  std::vector<const core::json::Member*> members;
  for (const auto& m : object.members) members.push_back(&m);
  // Jobs follow the order of member names, not the server's member order; the stable sort keeps
  // members with equal keys in the order they came.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto* a, const auto* b) { return a->key < b->key; });
  return members;
}

}  // namespace

std::expected<ProvisionedResources, std::string> provision_resources(const fs::path& data_home,
                                                                     const core::ProgressSink& sink,
                                                                     const ProvisionOptions& options) {
  const net::DownloadClient client = net::new_download_client(options.agent);
  const std::string version(GAME_VERSION);
  const fs::path inputs = data_home / "inputs";
  const fs::path game_files = inputs / "minecraft";
  const fs::path version_dir = game_files / "versions" / version;

  sink("Getting the game resource list", 0.0f);
  auto manifest = fetch_json(client, options.hosts.meta + std::string(VERSION_MANIFEST_PATH),
                             options.bounds.version_index, options.stop);
  if (!manifest) return std::unexpected(manifest.error());
  const Value& versions = at(*manifest, "versions");
  if (versions.kind != Value::Kind::Array) return std::unexpected(std::string("Invalid game version index."));
  const Value* listed = nullptr;
  // The first entry whose id equals the version wins. Items that are not objects give a null id
  // and are passed over.
  for (const auto& item : versions.items) {
    const Value& id = at(item, "id");
    if (item.kind == Value::Kind::Object && id.kind == Value::Kind::String && id.text == version) {
      listed = &item;
      break;
    }
  }
  if (listed == nullptr) return std::unexpected(std::string("The required game version is unavailable."));

  auto record_url = required_text(*listed, "url");
  if (!record_url) return std::unexpected(record_url.error());
  // Kept as text rather than parsed at once, because the checksum covers the exact bytes received.
  auto record_text = net::http_get_text(client, *record_url, options.bounds.version_record, options.stop);
  if (!record_text) return std::unexpected(record_text.error());
  const std::string record_sha1 = core::sha1_hex(*record_text);
  auto listed_sha1 = required_text(*listed, "sha1");
  if (!listed_sha1) return std::unexpected(listed_sha1.error());
  if (record_sha1 != *listed_sha1) return std::unexpected(std::string("The game metadata checksum failed."));
  auto record = core::json::parse(*record_text);
  if (!record) return std::unexpected(record.error().text());
  if (auto made = platform::make_folders(version_dir); !made)
    return std::unexpected(core::path_failure("create the folder", version_dir, made.error()));
  const fs::path record_file = version_dir / (version + ".json");
  // Written only after the checksum matched, so the saved record is the listed one.
  if (auto written = core::write_file_atomic(record_file, *record_text); !written)
    return std::unexpected(core::path_failure("write", record_file, written.error()));

  std::vector<DownloadJob> jobs;
  auto add = [&](const Value& entry, const fs::path& target) -> std::expected<void, std::string> {
    auto job = make_download_job(entry, target);
    if (!job) return std::unexpected(job.error());
    jobs.push_back(std::move(*job));
    return {};
  };
  const Value& downloads = at(*record, "downloads");
  // An entry that make_download_job rejects, for either the client or the server file, ends the
  // whole run.
  if (auto r = add(at(downloads, "client"), version_dir / (version + ".jar")); !r)
    return std::unexpected(r.error());
  if (auto r = add(at(downloads, "server"), inputs / "server-jars" / (version + ".jar")); !r)
    return std::unexpected(r.error());
  if (const Value& libraries = at(*record, "libraries"); libraries.kind == Value::Kind::Array) {
    for (const auto& library : libraries.items) {
      const Value& artifact = at(at(library, "downloads"), "artifact");
      // Libraries without a downloadable artifact are skipped instead of failing.
      if (artifact.is_null()) continue;
      auto path_text = required_text(artifact, "path");
      if (!path_text) return std::unexpected(path_text.error());
      // Each library path goes through runtime_relative_path before it is joined under the
      // libraries folder.
      auto path = runtime_relative_path(*path_text);
      if (!path) return std::unexpected(path.error());
      if (auto r = add(artifact, game_files / "libraries" / *path); !r) return std::unexpected(r.error());
    }
  }

  const Value& asset_index = at(*record, "assetIndex");
  auto index_id = required_text(asset_index, "id");
  if (!index_id) return std::unexpected(index_id.error());
  // The id names a file of its own: one plain component, or it could write outside the index folder.
  auto index_name = runtime_relative_path(*index_id);
  // Both checks must pass. An id such as "a/b" is refused even when runtime_relative_path accepts
  // it.
  if (!index_name || index_id->find('/') != std::string::npos)
    return std::unexpected(std::string(UNSAFE_PATH));
  auto index =
      fetch_checked_json(client, asset_index, game_files / "assets" / "indexes" / (*index_id + ".json"),
                         JsonDocument{"The game resource index", options.bounds.asset_index}, options.stop);
  if (!index) return std::unexpected(index.error());
  const Value& objects = at(*index, "objects");
  if (objects.kind != Value::Kind::Object)
    return std::unexpected(std::string("The game resource index is invalid."));
  // Each hash must be 40 hex characters, and its first two characters name the folder. A hash
  // beginning "ab" goes to objects/ab/<hash> and is fetched from <assets host>/ab/<hash>.
  for (const auto* asset : by_name(objects)) {
    auto hash = required_text(asset->value, "hash");
    if (!hash) return std::unexpected(hash.error());
    if (!core::is_hex(*hash, 40)) return std::unexpected(std::string("Invalid game asset hash."));
    const std::string hh = hash->substr(0, 2);
    // Builds an entry shaped like a record download (url, sha1, size) so that make_download_job
    // treats resources like any other file. The size is copied as it stands, a missing one as the
    // null value.
    Value entry;
    entry.kind = Value::Kind::Object;
    entry.members.push_back(
        {"url", {}, string_value(fmt::format("{}/{}/{}", options.hosts.assets, hh, *hash))});
    entry.members.push_back({"sha1", {}, string_value(*hash)});
    entry.members.push_back({"size", {}, at(asset->value, "size")});
    if (auto r = add(entry, game_files / "assets" / "objects" / hh / *hash); !r)
      return std::unexpected(r.error());
  }

  sink("Getting the managed preparation runtime", 0.0f);
  auto catalogue = fetch_json(client, options.hosts.launcher_meta + std::string(RUNTIME_CATALOGUE_PATH),
                              options.bounds.runtime_catalogue, options.stop);
  if (!catalogue) return std::unexpected(catalogue.error());
  auto component = required_text(at(*record, "javaVersion"), "component");
  if (!component) return std::unexpected(component.error());
  auto component_path = runtime_relative_path(*component);
  if (!component_path) return std::unexpected(component_path.error());
  // The catalogue is looked up by platform, then by the record's component, and only the first
  // build's manifest is used. A missing or empty list hands the null value to fetch_checked_json.
  const Value& builds = at(at(*catalogue, platform::RUNTIME_PLATFORM), *component);
  const Value& manifest_entry = builds.kind == Value::Kind::Array && !builds.items.empty()
                                    ? at(builds.items.front(), "manifest")
                                    : null_value();
  auto runtime = fetch_checked_json(
      client, manifest_entry, inputs / "runtime-manifest.json",
      JsonDocument{"The preparation runtime's file list", options.bounds.runtime_file_list}, options.stop);
  if (!runtime) return std::unexpected(runtime.error());

  // The runtime goes under runtime/<component>, the folder returned as the Java home.
  const fs::path java_home = inputs / "runtime" / *component_path;
  const Value& files = at(*runtime, "files");
  if (files.kind != Value::Kind::Object)
    return std::unexpected(std::string("The preparation runtime is unavailable."));
  for (const auto* file : by_name(files)) {
    const Value& type = at(file->value, "type");
    // Links and folders are left out: the folders come with the files, and nothing here needs a link.
    if (type.kind != Value::Kind::String || type.text != "file") continue;
    auto path = runtime_relative_path(file->key);
    if (!path) return std::unexpected(path.error());
    auto job = make_download_job(at(at(file->value, "downloads"), "raw"), java_home / *path);
    if (!job) return std::unexpected(job.error());
    const Value& executable = at(file->value, "executable");
    // Only a boolean true marks a file executable; any other value leaves it plain.
    job->executable = executable.kind == Value::Kind::Bool && executable.boolean;
    jobs.push_back(std::move(*job));
  }

  // Sorting by path lets std::unique drop later jobs for a path already listed. Because the sort
  // is stable, the job added first for each path is the one kept.
  std::stable_sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  jobs.erase(
      std::unique(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a.path == b.path; }),
      jobs.end());

  if (auto done = download_all(std::move(jobs), sink, options.agent, options.stop); !done)
    return std::unexpected(done.error());

  const fs::path java = java_home / platform::JAVA_PROGRAM;
  std::error_code ec;
  auto st = fs::status(java, ec);
  // After the downloads the program must exist and must not be a folder; otherwise the runtime
  // counts as incomplete.
  if (ec || !fs::exists(st) || fs::is_directory(st))
    return std::unexpected(std::string("The managed preparation runtime is incomplete."));
  // Downloads carry no mode; the manifest may not mark the program executable.
  if (auto made = platform::make_executable(java); !made)
    return std::unexpected(core::path_failure("make a program of", java, made.error()));
  return ProvisionedResources{game_files, java_home};
}

}  // namespace loader::game
