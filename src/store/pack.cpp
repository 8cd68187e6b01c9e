#include "store/pack.hpp"

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "archive/safe_path.hpp"
#include "core/atomic_file.hpp"
#include "core/ed25519.hpp"
#include "core/hex.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "platform/fd.hpp"
#include "platform/program_names.hpp"

namespace loader::store {

namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t MAX_NOTES_BYTES = 16ull << 20;
constexpr std::uint64_t MAX_KEY_BYTES = 1 << 20;

// The value after the first argument that equals `option`; none when it is absent or last.
std::optional<std::string> option_value(std::span<const std::string> args, std::string_view option) {
  auto it = std::find(args.begin(), args.end(), option);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

// The files named on the command line may be pipes (a key handed over by a password
// manager never touches the disk), so these are read as they come.
std::expected<std::string, std::string> read_utf8_file(const std::string& path, std::uint64_t max_bytes) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(platform::last_errno().message());
  auto bytes = platform::read_all(fd.get(), max_bytes);
  if (!bytes) return std::unexpected(bytes.error().message());
  if (!core::is_valid_utf8(*bytes)) {
    core::wipe_secret(bytes->data(), bytes->size());
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return std::move(*bytes);
}

std::string io_text(std::error_code ec) {
  return fmt_bundle_error(BundleError::io_error(ec));
}

std::string write_failure_text(const fs::path& file, std::error_code ec) {
  return fmt::format("Could not write {} ({}).", file.string(), io_text(ec));
}

// The manifest files pack writes at the top of the folder, and what a pack killed while writing
// one left beside it.
bool is_own_file(std::string_view relative) {
  for (std::string_view own : {MANIFEST_FILE, SIGNATURE_FILE})
    if (relative == own || core::is_temp_sibling_name(relative, own)) return true;
  return false;
}

bool lies_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

// Where a link below the folder leads, when that lies outside it. A link is packed as what it
// leads to, and zip archives it the same way, so one leading out would ship whatever lies there
// (a key file beside the bundle, say). One that leads nowhere fails when it is read.
std::optional<fs::path> link_leading_out(const fs::path& real_dir, const fs::path& link) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(link, ec))) return std::nullopt;
  const fs::path target = fs::canonical(link, ec);
  if (ec || lies_inside(target, real_dir)) return std::nullopt;
  return target;
}

// A name as a refusal shows it: a tab too is shown as its escape.
std::string shown_path(const fs::path& dir, std::string_view relative) {
  std::string shown;
  for (char c : core::terminal_safe((dir / relative).native())) {
    if (c == '\t')
      shown += "\\x09";
    else
      shown += c;
  }
  return shown;
}

// The names players' launchers would refuse, each with the rule it breaks, in one sentence.
std::string refused_names_text(const fs::path& dir,
                               const std::vector<std::pair<std::string, archive::PathFault>>& refused) {
  constexpr std::size_t SHOWN = 10;
  std::string listed;
  for (std::size_t i = 0; i < refused.size() && i < SHOWN; ++i) {
    if (i > 0) listed += i + 1 == refused.size() ? " and " : ", ";
    listed += fmt::format("{} ({})", shown_path(dir, refused[i].first),
                          archive::describe_path_fault(refused[i].second));
  }
  if (refused.size() > SHOWN) listed += fmt::format(" and {} more", refused.size() - SHOWN);
  const bool one = refused.size() == 1;
  return fmt::format(
      "{} {} a name players' launchers refuse, so nothing was packed: players who take releases from the "
      "update server would fail to install this game. Rename {} and pack again.",
      listed, one ? "has" : "have", one ? "it" : "them");
}

// The game files below `dir`, as list_bundle_files finds them. A name that is not UTF-8 could
// not be written in the manifest, nor found again by its path there: it is refused by name, as
// is a link that leads outside the folder, and every name (a folder's too, which the game
// archive holds) that players' archive and file-list readers refuse.
std::expected<std::vector<std::string>, std::string> files_to_pack(const fs::path& dir) {
  // Temporaries of an earlier pack that was killed go; one being written now is not listed.
  for (std::string_view own : {MANIFEST_FILE, SIGNATURE_FILE}) core::remove_temp_siblings(dir / own);
  std::error_code ec;
  const fs::path real_dir = fs::canonical(dir, ec);
  std::vector<std::string> files;
  std::optional<std::string> bad_name;
  std::optional<std::pair<std::string, fs::path>> leading_out;
  std::vector<std::pair<std::string, archive::PathFault>> refused;
  auto walked = visit_tree(dir, [&](std::string_view relative, TreeItem item) {
    if (!core::is_valid_utf8(relative)) {
      bad_name = std::string(relative);
      return false;
    }
    if (is_own_file(relative)) return true;
    // What lies in a refused folder is refused with it, and named by it alone.
    const bool below_refused = !refused.empty() && relative.starts_with(refused.back().first + "/");
    if (!below_refused) {
      if (auto fault = archive::path_fault(relative)) refused.emplace_back(relative, *fault);
    }
    if (item == TreeItem::Folder) return true;
    if (item == TreeItem::Other && !real_dir.empty()) {
      if (auto target = link_leading_out(real_dir, dir / relative)) {
        leading_out.emplace(relative, std::move(*target));
        return false;
      }
    }
    files.emplace_back(relative);
    return true;
  });
  if (walked)
    return std::unexpected(
        fmt::format("Could not open the bundle folder {} ({}).", dir.string(), io_text(walked)));
  if (bad_name)
    return std::unexpected(fmt::format(
        "The name of {} is not UTF-8 text, so a manifest cannot list it; rename it and pack again.",
        core::terminal_safe((dir / *bad_name).native())));
  if (leading_out) {
    const bool folder = fs::is_directory(leading_out->second, ec);
    return std::unexpected(fmt::format(
        "{} is a link that leads outside the bundle folder (to {}), so nothing was packed: players would "
        "get what it leads to. Put a copy of the {} in its place, or take it out.",
        core::terminal_safe((dir / leading_out->first).native()),
        core::terminal_safe(leading_out->second.native()), folder ? "folder" : "file"));
  }
  if (!refused.empty()) return std::unexpected(refused_names_text(dir, refused));
  return files;
}

// Holds the signing seed and wipes it, and the text it came from, when it goes.
struct SecretSeed {
  core::Ed25519Seed seed{};
  ~SecretSeed() { core::wipe_secret(seed.data(), seed.size()); }
};
}  // namespace

std::vector<std::string> read_note_lines(std::string_view text) {
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  while (text.starts_with(BOM)) text.remove_prefix(BOM.size());
  std::vector<std::string> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_white_space(line);
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

std::vector<std::string> pack_warnings(const Manifest& manifest) {
  struct Needed {
    std::string_view file;
    std::string_view what;
  };
  static constexpr Needed NEEDED[] = {
      {platform::GAME_CLIENT_PROGRAM, "start the game"},
      {platform::PREPARER_PROGRAM, "prepare the game"},
      {RESEARCH_LOCK_FILE, "prepare the game"},
  };
  std::vector<std::string> warnings;
  for (const auto& needed : NEEDED)
    if (std::ranges::find(manifest.files, needed.file, &FileEntry::path) == manifest.files.end())
      warnings.push_back(fmt::format("Warning: the bundle has no {}, so the launcher cannot {} from it.",
                                     needed.file, needed.what));
  if (!core::is_plain_folder_name(manifest.version))
    warnings.push_back(fmt::format(
        "Warning: the launcher installs no version named {} (a version names one folder: not empty, "
        "without / or \\, and starting with neither a dot nor a drive such as C:).",
        manifest.version));
  return warnings;
}

std::expected<std::string, std::string> manifest_json_bytes(const Manifest& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["version"] = m.version;
  j["game"] = m.game;
  j["min_loader"] = m.min_loader;
  j["engine_commit"] = m.engine_commit;
  if (!m.notes.empty()) j["notes"] = m.notes;
  auto files = nlohmann::ordered_json::array();
  for (const auto& f : m.files) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["path"] = f.path;
    e["sha256"] = f.sha256;
    e["size"] = f.size;
    files.push_back(std::move(e));
  }
  j["files"] = std::move(files);
  return core::json::dump_pretty(j);
}

std::expected<PackReport, std::string> pack_bundle(std::span<const std::string> args) {
  if (args.empty()) return std::unexpected(std::string("pack needs a bundle folder"));
  const fs::path dir = args.front();
  auto version = option_value(args, "--version");
  if (!version) return std::unexpected(std::string("pack needs --version"));
  std::string commit = option_value(args, "--commit").value_or("");
  // The manifest is JSON text: bytes that are not UTF-8 could never be written, and are
  // refused before any file is hashed.
  if (!core::is_valid_utf8(*version) || !core::is_valid_utf8(commit))
    return std::unexpected(std::string("The version and commit must be UTF-8 text."));

  std::vector<std::string> notes;
  const auto notes_file = option_value(args, "--notes");
  if (notes_file) {
    auto text = read_utf8_file(*notes_file, MAX_NOTES_BYTES);
    if (!text) return std::unexpected(fmt::format("Could not read the notes: {}", text.error()));
    notes = read_note_lines(*text);
  }

  std::optional<SecretSeed> key;
  if (auto key_file = option_value(args, "--sign-key")) {
    auto text = read_utf8_file(*key_file, MAX_KEY_BYTES);
    if (!text) return std::unexpected(fmt::format("Could not read the key: {}", text.error()));
    auto raw = core::hex_decode(core::trim_white_space(*text));
    core::wipe_secret(text->data(), text->size());
    bool ok = raw && raw->size() == 32;
    if (ok) std::copy_n(reinterpret_cast<const std::uint8_t*>(raw->data()), 32, key.emplace().seed.begin());
    if (raw) core::wipe_secret(raw->data(), raw->size());
    if (!ok) return std::unexpected(std::string("The key file must hold 64 hex characters."));
  }

  auto listed = files_to_pack(dir);
  if (!listed) return std::unexpected(std::move(listed.error()));
  Manifest manifest;
  manifest.version = *version;
  manifest.game = std::string(BUNDLE_GAME_VERSION);
  manifest.min_loader = std::string(core::LOADER_VERSION);
  manifest.engine_commit = std::move(commit);
  manifest.notes = std::move(notes);
  manifest.files.reserve(listed->size());
  for (auto& path : *listed) {
    auto hash = hash_file_with_progress(dir / path, {});
    if (!hash)
      return std::unexpected(
          fmt::format("Could not read {} ({}).", (dir / path).string(), io_text(hash.error())));
    manifest.files.push_back(FileEntry{std::move(path), std::move(hash->sha256), hash->bytes});
  }

  auto bytes = manifest_json_bytes(manifest);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto w = core::write_file_atomic(dir / MANIFEST_FILE, *bytes); !w)
    return std::unexpected(write_failure_text(dir / MANIFEST_FILE, w.error()));
  if (key) {
    auto sig = core::ed25519_sign(key->seed, *bytes);
    std::string hex =
        core::hex_encode(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
    if (auto w = core::write_file_atomic(dir / SIGNATURE_FILE, hex); !w)
      return std::unexpected(write_failure_text(dir / SIGNATURE_FILE, w.error()));
  } else {
    std::error_code ec;
    fs::remove(dir / SIGNATURE_FILE, ec);
  }
  PackReport report{manifest.version, manifest.files.size(), total_size(manifest.files), key.has_value(),
                    pack_warnings(manifest)};
  // Without notes the window shows its own, which players would take for the distributor's.
  if (notes_file && manifest.notes.empty())
    report.warnings.push_back(fmt::format(
        "Warning: the notes file {} holds no note, so the window shows its own three lines in their place.",
        *notes_file));
  return report;
}

}  // namespace loader::store
