#include "update/update_list.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "archive/unpack.hpp"
#include "core/atomic_file.hpp"
#include "core/path_error.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "net/address.hpp"
#include "platform/program_names.hpp"
#include "platform/remove_tree.hpp"
#include "store/data_lock.hpp"
#include "store/install.hpp"
#include "store/versions.hpp"
#include "update/game_update.hpp"
#include "update/live_release.hpp"

namespace loader::update {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MAX_HEAD_BYTES = 67'108'864;
constexpr std::uint64_t MIN_UPDATE_SPACE = 2'147'483'648;
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string could_not_save(std::string_view cause) {
  return fmt::format("Could not save the download ({}).", cause);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A regular file itself, not a link to one.
bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An archive this step names: <version>.zip, the version as the update list gives it.
bool is_download_name(const fs::path& path) {
  const std::string name = path.filename().string();
  if (!name.ends_with(".zip")) return false;
  const std::string_view version = std::string_view(name).substr(0, name.size() - 4);
  return core::is_plain_folder_name(version) && core::parse_version(version).has_value();
}

bool same_version(const std::string& a, const std::string& b) {
  if (a == b) return true;
  auto va = core::parse_version(a);
  auto vb = core::parse_version(b);
  return va && vb && core::compare_versions(*va, *vb) == std::strong_ordering::equal;
}

std::vector<std::string> installed_notes(const fs::path& home, const std::string& version,
                                         const std::vector<std::string>& fallback) {
  auto bytes = core::read_file(store::versions_dir(home) / version / store::MANIFEST_FILE, MAX_HEAD_BYTES);
  if (bytes) {
    if (auto manifest = store::parse_manifest(*bytes); manifest && !manifest->notes.empty())
      return manifest->notes;
  }
  return fallback;
}

}  // namespace

void describe_json(core::json::RecordSpec<UpdateRelease>& spec) {
  spec.name("struct Release")
      .field("version", &UpdateRelease::version)
      .field("channel", &UpdateRelease::channel)
      .field("platform", &UpdateRelease::platform)
      .field("url", &UpdateRelease::url)
      .field("sha256", &UpdateRelease::sha256)
      .field("size", &UpdateRelease::size)
      .field("min_loader", &UpdateRelease::min_loader)
      .field("notes", &UpdateRelease::notes, {.has_default = true});
}

std::optional<std::string> release_address() {
  const char* raw = std::getenv(std::string(UPDATE_URL_VARIABLE).c_str());
  if (raw == nullptr || !core::is_valid_utf8(raw)) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(raw);
  if (trimmed.empty() || !net::address_is_allowed(trimmed, true)) return std::nullopt;
  return std::string(trimmed);
}

std::expected<UpdateRelease, std::string> read_update_release(const core::json::Value& value) {
  if (value.kind != core::json::Value::Kind::Object) return std::unexpected(std::string(UPDATE_LIST_DAMAGED));
  UpdateRelease release;
  if (!core::json::read_value(value, release)) return std::unexpected(std::string(UPDATE_LIST_DAMAGED));
  return release;
}

std::expected<void, std::string> validate_update_release(const UpdateRelease& release,
                                                         bool allow_loopback_http) {
  auto bad = [](std::string_view word) {
    return std::unexpected(fmt::format("The update list has a release with a bad {}.", word));
  };
  if (!core::parse_version(release.version)) return bad("version");
  if (!core::parse_version(release.min_loader)) return bad("loader version");
  if (!is_hex_digest(release.sha256)) return bad("checksum");
  if (release.size < 1 || release.size > UPDATE_MAX_SIZE) return bad("size");
  if (!net::address_is_allowed(release.url, allow_loopback_http)) return bad("address");
  return {};
}

std::expected<ReleaseChoice, std::string> read_update_list(const net::DownloadClient& client,
                                                           std::string_view address, store::Channel channel,
                                                           const std::optional<std::string>& current) {
  if (!net::address_is_allowed(address, true)) return std::unexpected(std::string(net::ADDRESS_NOT_ALLOWED));
  // The command line's update runs to its end.
  auto text = net::http_get_text(client, address, UPDATE_LIST_LIMIT, std::stop_token{});
  if (!text) return std::unexpected(std::move(text.error()));
  std::string_view body = *text;
  while (body.starts_with(BYTE_ORDER_MARK)) body.remove_prefix(BYTE_ORDER_MARK.size());
  auto document = core::json::parse(body);
  if (!document) return std::unexpected(std::string(UPDATE_LIST_DAMAGED));
  const core::json::Value* schema =
      document->kind == core::json::Value::Kind::Object ? document->find("schema") : nullptr;
  if (schema == nullptr || schema->kind != core::json::Value::Kind::Number || schema->text != "1")
    return std::unexpected(std::string(UPDATE_LIST_UNKNOWN_FORMAT));
  const core::json::Value* releases = document->find("releases");
  if (releases == nullptr || releases->kind != core::json::Value::Kind::Array)
    return std::unexpected(std::string(UPDATE_LIST_DAMAGED));

  std::optional<UpdateRelease> best;
  std::optional<core::VersionNumber> best_version;
  for (const core::json::Value& element : releases->items) {
    if (element.kind != core::json::Value::Kind::Object) continue;
    const core::json::Value* platform = element.find("platform");
    if (platform == nullptr || platform->kind != core::json::Value::Kind::String ||
        platform->text != platform::UPDATE_LIST_PLATFORM)
      continue;
    auto release = read_update_release(element);
    if (!release) return std::unexpected(std::move(release.error()));
    if (auto valid = validate_update_release(*release, true); !valid)
      return std::unexpected(std::move(valid.error()));
    const bool eligible =
        release->channel == "stable" || (channel == store::Channel::Preview && release->channel == "preview");
    if (!eligible) continue;
    auto version = core::parse_version(release->version);
    if (!best || core::compare_versions(*version, *best_version) == std::strong_ordering::greater) {
      best_version = std::move(version);
      best = std::move(*release);
    }
  }
  if (!best) return ReleaseChoice{};
  if (current && !core::is_newer_version(best->version, *current)) return ReleaseChoice{};
  if (core::is_newer_version(best->min_loader, core::LOADER_VERSION))
    return ReleaseChoice{ReleaseChoice::Kind::NeedsNewerLauncher, std::move(best)};
  return ReleaseChoice{ReleaseChoice::Kind::Install, std::move(best)};
}

std::expected<UpdateOutcome, std::string> install_update_release(
    const net::DownloadClient& client, const fs::path& home, std::string_view address, store::Channel channel,
    const store::BundleTrust& trust, const net::FractionSink& sink, const platform::FreeSpaceProbe& probe) {
  // The downloads folder and the pointers change below; what is pending is read under the lock.
  auto data_lock = store::DataLock::take(home);
  if (!data_lock) return std::unexpected(data_lock.error().message());
  const std::optional<std::uint64_t> free = store::free_disk_space(home, probe);
  const store::Pointers pointers = store::read_pointers(home);
  std::optional<std::string> current;
  if (pointers.current && store::current_version_dir(home)) current = pointers.current;

  auto choice = read_update_list(client, address, channel, current);
  if (!choice) return std::unexpected(std::move(choice.error()));
  if (choice->kind == ReleaseChoice::Kind::UpToDate) return UpdateOutcome{};
  const UpdateRelease& release = *choice->release;
  if (choice->kind == ReleaseChoice::Kind::NeedsNewerLauncher)
    return UpdateOutcome{UpdateOutcome::Kind::NeedsNewerLauncher, release.version, {}};

  auto downloaded = [&](const std::string& version) {
    return UpdateOutcome{UpdateOutcome::Kind::Downloaded, version,
                         installed_notes(home, version, release.notes)};
  };
  if (pointers.pending && same_version(*pointers.pending, release.version) &&
      core::is_plain_folder_name(*pointers.pending) &&
      is_plain_file(store::versions_dir(home) / *pointers.pending / store::MANIFEST_FILE))
    return downloaded(*pointers.pending);

  if (auto valid = validate_update_release(release, true); !valid)
    return std::unexpected(std::move(valid.error()));
  // The version names files below; a text that is no plain name never reaches the disk.
  if (!core::is_plain_folder_name(release.version))
    return std::unexpected(std::string("The update list has a release with a bad version."));

  const fs::path downloads = home / DOWNLOADS_FOLDER;
  if (auto made = platform::make_folders(downloads); !made)
    return std::unexpected(could_not_save(core::folder_error(downloads, made.error()).detail()));
  std::error_code ec;
  const fs::path zip = downloads / (release.version + ".zip");
  const fs::path unpacked = downloads / release.version;

  bool reuse = false;
  if (is_plain_file(zip) && fs::file_size(zip, ec) == release.size && !ec) {
    auto hashed = store::hash_file_with_progress(zip, {});
    reuse = hashed && equal_ignoring_case(hashed->sha256, release.sha256);
  }
  if (reuse) {
    if (sink) sink(1.0f);
  } else {
    // Only archives of our own naming go: the folder may be a link to one the player shares.
    for (fs::directory_iterator it(downloads, ec), end; !ec && it != end; it.increment(ec)) {
      if (is_download_name(it->path()) && is_plain_file(it->path()))
        (void)platform::remove_below(home, it->path());
    }
    const std::uint64_t needed =
        std::max(core::saturating_add(core::saturating_add(release.size, release.size), release.size),
                 MIN_UPDATE_SPACE);
    if (free && *free < needed)
      return std::unexpected(fmt::format("Not enough disk space for the update: {} free, {} needed.",
                                         core::size_text(*free), core::size_text(needed)));

    const fs::path part = downloads / (release.version + ".zip.part");
    auto fail = [&](std::string text) -> std::expected<UpdateOutcome, std::string> {
      (void)platform::remove_below(home, part);
      return std::unexpected(std::move(text));
    };
    auto file = net::FileWriter::create(part);
    if (!file) return fail(could_not_save(file.error()));
    net::CappedHashingWriter hashing(*file, release.size);
    const std::uint64_t size = release.size;
    auto got = net::download_to_writer(
        client, release.url, hashing, size,
        [&](std::uint64_t received) {
          if (sink) net::fraction_of_bytes(std::min(received, size), size, sink);
        },
        std::stop_token{});
    if (hashing.refused()) return fail(std::string(net::DOWNLOAD_TOO_LARGE));
    if (!got) return fail(std::move(got.error()));
    if (hashing.written() < size) return fail("The download was cut short.");
    if (!equal_ignoring_case(hashing.finish_sha256_hex(), release.sha256))
      return fail("The download does not match its checksum, so it was not used.");
    // Flushed before the rename, so a .zip is always whole.
    if (auto done = file->finish(); !done) return fail(could_not_save(done.error()));
    fs::rename(part, zip, ec);
    if (ec) return fail(could_not_save(core::PathError{ec, zip}.detail()));
  }

  auto installed = [&]() -> std::expected<std::string, std::string> {
    if (auto r = archive::unpack_game_archive(zip, unpacked); !r)
      return std::unexpected(std::move(r.error()));
    if (auto r = check_bundle_version(unpacked, release.version); !r)
      return std::unexpected(std::move(r.error()));
    // The command line's update runs to its end.
    auto finished = finish_update(home, unpacked, trust, core::ignore_progress(), std::stop_token{}, probe);
    if (!finished) return std::unexpected(store::fmt_bundle_error(finished.error()));
    return std::move(*finished);
  }();
  (void)platform::remove_below(home, unpacked);
  (void)platform::remove_below(home, zip);
  if (!installed) return std::unexpected(std::move(installed.error()));
  return downloaded(*installed);
}

std::expected<UpdateOutcome, std::string> check_release_update(const fs::path& home, store::Channel channel,
                                                               const std::optional<std::string>& skip_version,
                                                               const store::BundleTrust& trust,
                                                               const net::FractionSink& sink,
                                                               const platform::FreeSpaceProbe& probe) {
  auto address = release_address();
  if (!address) return std::unexpected(std::string(NO_RELEASE_ADDRESS));
  const net::DownloadClient client = net::new_download_client();
  if (skip_version) {
    auto choice = read_update_list(client, *address, channel, store::read_pointers(home).current);
    if (!choice) return std::unexpected(std::move(choice.error()));
    if (choice->kind == ReleaseChoice::Kind::Install && choice->release->version == *skip_version)
      return UpdateOutcome{};
  }
  return install_update_release(client, home, *address, channel, trust, sink, probe);
}

}  // namespace loader::update
