// The delta update against the whole-archive update of the same release, from a loopback
// HTTPS server: a game of about 1 GiB in 4,000 files of which 10 % changed. Reports each
// road's time, bytes fetched and peak memory (each update runs in a child process), the
// delta's memory when all 4,000 objects are fetched (nothing installed), and the assembly
// of the new version folder against `cp -al` of the same tree.
//
// With a number of files, the game's part of a live sync by the delta road (the update, and the
// new version made current) over many small files (256 MiB in all, the given percentage
// changed; the number counts the file list's entries, the manifest among them, so that a list
// may reach its bound of 100,000) against what it amounts to: `cp -al` of the installed version and
// `sha256sum -c` of the new one, each with the removal of its copy after it; then the peak memory of the
// delta road and of `install`, and what each more file-list entry adds to it (against a tenth of the files);
// and the peak memory of refusing a file list one entry too long.
//
// Usage: delta_update_bench [work folder] [rounds] [entries [changed percent]]
//   The work folder (default: $TMPDIR or /tmp, then loader-delta-bench) needs about 6 GiB;
//   the generated game, archive and objects are kept there and reused by later runs.
// Whole-process timing by hand: `delta_update_bench --serve DIR ENTRIES PERCENT` serves the
// release of many files until it is ended; `delta_update_bench --delta-round DIR` is then one
// delta update of DIR/home and its undoing, and
// `sh -c 'cp -al DIR/home/versions/1.0.0 DIR/copy && cd DIR/new && sha256sum -c --quiet
// ../SHA256SUMS && rm -rf DIR/copy'` the reference (DIR: the many-files folder it names).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/game_data.hpp"
#include "core/atomic_file.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "platform/remove_tree.hpp"
#include "store/install.hpp"
#include "store/pack.hpp"
#include "store/versions.hpp"
#include "support/http_server.hpp"
#include "update/game_update.hpp"
#include "update/live_artifact.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t FILE_COUNT = 4000;
constexpr std::uint64_t TOTAL_BYTES = 1ull << 30;
const std::string BUILD = "20260101120000-00000000deadbeef";

std::string relative_name(std::size_t i) {
  return fmt::format("assets/pack{:03}/file{:05}.dat", i % 100, i);
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One file in ten, spread over small, medium and large files alike.
bool is_changed(std::size_t i) {
  return ((i * 2654435761u) >> 7) % 10 == 0;
}

// A game version folder (1.0.0: seed 1; 1.1.0: the changed tenth from seed 2) with its manifest.
void write_game(const fs::path& dir, const std::string& version, bool changed) {
  const auto sizes = bench::game_file_sizes(FILE_COUNT, TOTAL_BYTES);
  loader::store::Manifest manifest{version, "26.3", "0.1.0", "", {}, {}};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string content = bench::game_file_content(changed && is_changed(i) ? 2 : 1, i, sizes[i], 8);
    write_file(dir / relative_name(i), content);
    manifest.files.push_back({relative_name(i), loader::core::sha256_hex(content), content.size()});
  }
  write_file(dir / "manifest.json", *loader::store::manifest_json_bytes(manifest));
}

// Every file of the folder as a Deflate entry, manifest first; objects and the file list beside.
void write_release(const fs::path& game, const fs::path& zip_path, const fs::path& objects,
                   const fs::path& list) {
  std::vector<std::string> names = {"manifest.json"};
  for (std::size_t i = 0; i < FILE_COUNT; ++i) names.push_back(relative_name(i));
  std::ofstream zip(zip_path, std::ios::binary | std::ios::trunc);
  std::string central;
  std::uint64_t offset = 0;
  std::string entries;
  fs::create_directories(objects);
  for (const auto& name : names) {
    const std::string data = read_file(game / name);
    const std::string packed = bench::deflate_bytes(data, -MAX_WBITS);
    const bench::ZipEntry entry{.name = name,
                                .crc = static_cast<std::uint32_t>(
                                    crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size())),
                                .packed = packed.size(),
                                .size = data.size(),
                                .offset = offset};
    std::string local;
    bench::put_local_header(local, entry);
    zip.write(local.data(), static_cast<std::streamsize>(local.size()));
    zip.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    bench::put_central_header(central, entry);
    offset += local.size() + packed.size();

    const std::string digest = loader::core::sha256_hex(data);
    const std::string gz = bench::deflate_bytes(data, 16 + MAX_WBITS);
    write_file(objects / (digest + ".gz"), gz);
    if (!entries.empty()) entries += ",";
    entries += fmt::format(R"({{"path":"{}","sha256":"{}","size":{},"packed":{}}})", name, digest,
                           data.size(), gz.size());
  }
  std::string end;
  bench::put_end_record(end, names.size(), central.size(), offset);
  zip.write(central.data(), static_cast<std::streamsize>(central.size()));
  zip.write(end.data(), static_cast<std::streamsize>(end.size()));
  write_file(list, fmt::format(R"({{"schema":1,"files":[{}]}})", entries));
}

// The child: one update_game into the data home; prints the seconds until the new folder's
// check began (fetching and assembling, or downloading and unpacking).
int child_update(const fs::path& home, const std::string& base, const fs::path& ca, const fs::path& record) {
  auto release = loader::update::parse_live_release(read_file(record));
  if (!release) return 2;
  auto client = loader::net::new_download_client({.trust = {.ca_pem = read_file(ca)}});
  const auto start = std::chrono::steady_clock::now();
  double fetched = -1;
  // LOADER_BENCH_PHASES=1: each phase's start on the error stream, to see where the time goes.
  const bool phases = std::getenv("LOADER_BENCH_PHASES") != nullptr;
  std::string phase;
  loader::core::ProgressSink sink = [&](std::string_view text, float) {
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (fetched < 0 && text.starts_with("Checking downloaded game files")) fetched = now;
    const std::string_view label = text.substr(0, std::min(text.find(" \u2014"), text.find(": ")));
    if (phases && label != phase) {
      phase = label;
      std::fprintf(stderr, "%8.3f  %s\n", now, phase.c_str());
    }
  };
  loader::update::GameUpdateOptions options;
  options.notice = [](std::string_view text) { std::fputs(std::string(text).c_str(), stderr); };
  auto result = loader::update::update_game(client, loader::update::make_live_endpoint(base), home, *release,
                                            loader::store::BundleTrust::developer(), sink, options);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  std::printf("%.3f\n", fetched);
  return 0;
}

// A data home whose current version is a hard-linked copy of `old` (or empty).
void fresh_home(const fs::path& home, const fs::path* old) {
  std::error_code ec;
  fs::remove_all(home, ec);
  fs::create_directories(home / "versions");
  if (old == nullptr) return;
  if (bench::run({"cp", "-al", old->string(), (home / "versions/1.0.0").string()}).status != 0) std::exit(1);
  (void)loader::store::write_pointers(loader::store::Pointers{"1.0.0", std::nullopt, std::nullopt}, home);
}

// ---- many small files --------------------------------------------------------------------

constexpr std::uint64_t MANY_TOTAL_BYTES = 256ull << 20;

std::string many_name(std::size_t i) {
  return fmt::format("mods/m{:03}/f{:06}.dat", i % 500, i);
}

bool many_changed(std::size_t i, unsigned percent) {
  return ((i * 2654435761u) >> 7) % 100 < percent;
}

fs::path many_folder(const fs::path& work, std::size_t files, unsigned percent) {
  return work / fmt::format("entries-{}-{}", files, percent);
}

// The installed version (old), the new one (its unchanged files linked to the old ones), the
// new one's file list of `entries` entries (its files and its manifest), its changed files as
// objects, and its SHA256SUMS.
void write_many(const fs::path& dir, std::size_t entries_wanted, unsigned percent) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  const auto sizes = bench::game_file_sizes(std::max<std::size_t>(entries_wanted, 2) - 1, MANY_TOTAL_BYTES);
  loader::store::Manifest old_manifest{"1.0.0", "26.3", "0.1.0", "", {}, {}};
  loader::store::Manifest new_manifest{"1.1.0", "26.3", "0.1.0", "", {}, {}};
  std::string entries, sums;
  fs::create_directories(dir / "objects");
  auto add = [&](const std::string& name, const std::string& content, bool fetched) {
    const std::string digest = loader::core::sha256_hex(content);
    if (!entries.empty()) entries += ",";
    entries += fmt::format(R"({{"path":"{}","sha256":"{}","size":{}}})", name, digest, content.size());
    sums += fmt::format("{}  {}\n", digest, name);
    if (fetched)
      write_file(dir / "objects" / (digest + ".gz"), bench::deflate_bytes(content, 16 + MAX_WBITS));
    return digest;
  };
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string name = many_name(i);
    const std::string old_content = bench::game_file_content(1, i, sizes[i], 8);
    write_file(dir / "old" / name, old_content);
    old_manifest.files.push_back({name, loader::core::sha256_hex(old_content), old_content.size()});
    const bool changed = many_changed(i, percent);
    const std::string content = changed ? bench::game_file_content(2, i, sizes[i], 8) : old_content;
    if (changed) {
      write_file(dir / "new" / name, content);
    } else {
      fs::create_directories((dir / "new" / name).parent_path());
      fs::create_hard_link(dir / "old" / name, dir / "new" / name);
    }
    new_manifest.files.push_back({name, add(name, content, changed), content.size()});
  }
  write_file(dir / "old" / "manifest.json", *loader::store::manifest_json_bytes(old_manifest));
  const std::string manifest = *loader::store::manifest_json_bytes(new_manifest);
  write_file(dir / "new" / "manifest.json", manifest);
  add("manifest.json", manifest, true);
  write_file(dir / "game-files.json", fmt::format(R"({{"schema":1,"files":[{}]}})", entries));
  write_file(dir / "SHA256SUMS", sums);
  write_file(dir / "ready", "");
}

// Serves the release of the folder's files; the record, its base address and the server's
// certificate go beside them for the rounds.
std::unique_ptr<loader::testing::LoopbackServer> serve_many(const fs::path& dir) {
  auto server = std::make_unique<loader::testing::LoopbackServer>(loader::testing::Tls::On);
  server->set_keep_alive_requests(1000);
  const std::string list_text = read_file(dir / "game-files.json");
  server->serve("/releases/" + BUILD + "/game-files.json", list_text, "application/json");
  for (const auto& e : fs::directory_iterator(dir / "objects"))
    server->serve_file("/objects/" + e.path().filename().string(), e.path());
  const auto artifact = [](const std::string& path, const std::string& sha, std::uint64_t size) {
    return fmt::format(R"({{"path":"{}","sha256":"{}","size":{}}})", path, sha, size);
  };
  // No whole archive is offered: a delta road that fails fails the round.
  write_file(
      dir / "record.json",
      fmt::format(R"({{"schema":1,"build":"{}","version":"1.1.0","launcher":{},"game":{},)"
                  R"("launcher_sha256":"{}","files":{}}})",
                  BUILD, artifact("releases/" + BUILD + "/launcher.zip", std::string(64, '0'), 1),
                  artifact("releases/" + BUILD + "/game.zip", std::string(64, '0'), 1), std::string(64, '0'),
                  artifact("releases/" + BUILD + "/game-files.json", loader::core::sha256_hex(list_text),
                           list_text.size())));
  write_file(dir / "base", server->base_url());
  write_file(dir / "ca.pem", server->ca_pem());
  return server;
}

// The game's part of a live sync on the folder's home (whose current version is the old one):
// the delta update, the live folder removed, the new version made current. Then its undoing:
// the new version and the live folder removed, the pointers as they were.
int delta_round(const fs::path& dir) {
  const fs::path home = dir / "home";
  const fs::path old = dir / "old";
  if (!fs::exists(home / "versions/1.0.0")) fresh_home(home, &old);
  auto release = loader::update::parse_live_release(read_file(dir / "record.json"));
  if (!release) return 2;
  auto client = loader::net::new_download_client({.trust = {.ca_pem = read_file(dir / "ca.pem")}});
  const auto trust = loader::store::BundleTrust::developer();
  // As live_sync does it. Made on the heap: GCC 12 takes a temporary's stop token for
  // uninitialized at -O3.
  const auto options = std::make_unique<loader::update::GameUpdateOptions>();
  loader::core::KnownDigests known;
  options->known = &known;
  auto updated =
      loader::update::update_game(client, loader::update::make_live_endpoint(read_file(dir / "base")), home,
                                  *release, trust, {}, *options);
  if (updated) {
    loader::update::remove_live_folder(loader::update::live_folder(home, release->game.sha256));
    if (auto applied = loader::store::apply_pending_version(home, trust, {}, &known); !applied)
      updated = std::unexpected(loader::store::fmt_bundle_error(applied.error()));
  }
  if (!updated) {
    std::fprintf(stderr, "%s\n", updated.error().c_str());
    return 1;
  }
  // Removed as the launcher removes a folder, through descriptors, as rm -rf does in the reference.
  (void)loader::platform::remove_tree(home / "versions/1.1.0");
  (void)loader::platform::remove_tree(home / "live");
  (void)loader::store::write_pointers(loader::store::Pointers{"1.0.0", std::nullopt, std::nullopt}, home);
  return 0;
}

int child_install(const fs::path& home, const fs::path& bundle) {
  auto installed = loader::store::install_bundle(home, bundle, loader::store::BundleTrust::developer(), {});
  if (!installed) {
    std::fprintf(stderr, "%s\n", loader::store::fmt_bundle_error(installed.error()).c_str());
    return 1;
  }
  return 0;
}

// A child that says its own peak memory on standard output: its run, with that peak.
bench::Run run_saying_peak(const std::vector<std::string>& args, const fs::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bench::Run r = bench::run(args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  r.peak_kib = std::atol(read_file(out).c_str());
  return r;
}

// A file list one entry longer than a list may be (16 MB), as the refusal reads it, or as a
// reading of the whole document before its entries are counted would: its own peak memory.
int child_refuse_list(const fs::path& list, bool whole) {
  const std::string text = read_file(list);
  if (whole) {
    auto read = loader::core::json::read_json<loader::update::FileList>(text);
    return read && read->files.size() > loader::update::FILE_LIST_MAX_ENTRIES ? 0 : 1;
  }
  return loader::update::parse_file_list(text).error() == loader::update::FILE_LIST_DAMAGED ? 0 : 1;
}

void list_refusal(const fs::path& work) {
  const fs::path list = work / "too-long-list.json";
  if (!fs::exists(list)) {
    std::string entries;
    for (std::size_t i = 0; i <= loader::update::FILE_LIST_MAX_ENTRIES; ++i)
      entries += fmt::format(R"({}{{"path":"mods/m{:03}/f{:06}.dat","sha256":"{}","size":{}}})",
                             i == 0 ? "" : ",", i % 500, i, loader::core::sha256_hex(std::to_string(i)), i);
    write_file(list, fmt::format(R"({{"schema":1,"files":[{}]}})", entries));
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const bench::Run refused =
      run_saying_peak({self, "--refuse-list", list.string(), "streamed"}, work / "peak");
  const bench::Run whole = run_saying_peak({self, "--refuse-list", list.string(), "whole"}, work / "peak");
  fmt::print(
      "a file list of {} entries ({:.1f} MB) refused: peak {} KiB; read whole before counting: {} KiB\n",
      loader::update::FILE_LIST_MAX_ENTRIES + 1, double(fs::file_size(list)) / 1e6, refused.peak_kib,
      whole.peak_kib);
}

struct Peaks {
  long delta_kib = 0, install_kib = 0;
};

// The peak memory of a delta round and of an install of the folder's release, each the median
// of three runs: where the threads happen to allocate moves a single peak by a few hundred KiB.
Peaks peaks_of(const fs::path& dir, const std::string& self) {
  std::vector<double> delta, install;
  for (int run = 0; run < 3; ++run) {
    std::error_code ec;
    fs::remove_all(dir / "install-home", ec);
    const bench::Run i = run_saying_peak(
        {self, "--install", (dir / "install-home").string(), (dir / "new").string()}, dir / "peak");
    fs::remove_all(dir / "install-home", ec);
    const bench::Run d = run_saying_peak({self, "--delta-round", dir.string()}, dir / "peak");
    if (i.status != 0 || d.status != 0) {
      fmt::print(stderr, "a memory round failed\n");
      std::exit(1);
    }
    delta.push_back(double(d.peak_kib));
    install.push_back(double(i.peak_kib));
  }
  return {long(bench::median(delta)), long(bench::median(install))};
}

// The delta road over many files against cp -al and sha256sum -c; then the peak memory of the
// delta road and of install, and what each more file-list entry adds to it (against a tenth of
// the files).
int many_files(const fs::path& work, int rounds, std::size_t files, unsigned percent) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  auto prepared = [&](std::size_t count) {
    const fs::path dir = many_folder(work, count, percent);
    if (!fs::exists(dir / "ready")) {
      fmt::print(stderr, "writing {} files into {} ...\n", count, dir.string());
      write_many(dir, count, percent);
    }
    std::error_code ec;
    fs::remove_all(dir / "home", ec);
    fs::remove_all(dir / "copy", ec);
    return dir;
  };
  const fs::path dir = prepared(files);
  Peaks big, small;
  std::vector<double> delta_wall, delta_cpu, ref_wall, ref_cpu;
  {
    const auto server = serve_many(dir);
    const std::string reference = fmt::format(
        "cp -al '{0}/home/versions/1.0.0' '{0}/copy' && cd '{0}/new' && sha256sum -c --quiet ../SHA256SUMS "
        "&& "
        "rm -rf '{0}/copy'",
        dir.string());
    // The first of each warms the page cache.
    for (int round = -1; round < rounds; ++round) {
      ::sync();
      const bench::Run d = run_saying_peak({self, "--delta-round", dir.string()}, dir / "peak");
      ::sync();
      const bench::Run r = bench::run({"sh", "-c", reference});
      if (d.status != 0 || r.status != 0) {
        fmt::print(stderr, "a round failed (delta {}, reference {})\n", d.status, r.status);
        return 1;
      }
      if (round < 0) continue;
      delta_wall.push_back(d.seconds);
      delta_cpu.push_back(d.cpu_seconds);
      ref_wall.push_back(r.seconds);
      ref_cpu.push_back(r.cpu_seconds);
    }
    big = peaks_of(dir, self);
  }
  const std::size_t tenth = std::max<std::size_t>(files / 10, 1);
  {
    const fs::path small_dir = prepared(tenth);
    const auto server = serve_many(small_dir);
    (void)peaks_of(small_dir, self);  // warms the page cache
    small = peaks_of(small_dir, self);
  }
  const double dw = bench::median(delta_wall), dc = bench::median(delta_cpu);
  const double rw = bench::median(ref_wall), rc = bench::median(ref_cpu);
  const auto per_entry = [&](long at_all, long at_tenth) {
    return double(at_all - at_tenth) * 1024 / double(files - tenth);
  };
  fmt::print("{} file-list entries ({} files and the manifest), {} % changed, {} rounds\n", files, files - 1,
             percent, rounds);
  fmt::print("{:<34} {:>8} {:>8}\n", "", "wall s", "CPU s");
  fmt::print("{:<34} {:>8.2f} {:>8.2f}\n", "delta live sync (and its removal)", dw, dc);
  fmt::print("{:<34} {:>8.2f} {:>8.2f}\n", "cp -al, sha256sum -c (and rm -rf)", rw, rc);
  fmt::print("{:<34} {:>8.2f} {:>8.2f}   (goal <= 2)\n", "ratio", dw / rw, dc / rc);
  fmt::print("peak memory at {} and {} entries: delta {} and {} KiB, install {} and {} KiB\n", tenth, files,
             small.delta_kib, big.delta_kib, small.install_kib, big.install_kib);
  // Below about 10,000 entries fixed costs (the download connections: one for each of up to six
  // objects) outweigh the entries' own, and the difference says little.
  fmt::print("each more file-list entry: delta {:.0f} B, install {:.0f} B   ({})\n",
             per_entry(big.delta_kib, small.delta_kib), per_entry(big.install_kib, small.install_kib),
             files >= 10000 ? "goal: delta <= install" : "fixed costs outweigh it below 10,000 entries");
  list_refusal(work);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--update") == 0)
    return child_update(argv[2], argv[3], argv[4], argv[5]);
  // Each says its own peak memory on standard output.
  auto with_peak = [](int status) {
    std::printf("%ld\n", bench::own_peak_kib());
    return status;
  };
  if (argc == 3 && std::strcmp(argv[1], "--delta-round") == 0) return with_peak(delta_round(argv[2]));
  if (argc == 4 && std::strcmp(argv[1], "--install") == 0) return with_peak(child_install(argv[2], argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "--refuse-list") == 0)
    return with_peak(child_refuse_list(argv[2], std::strcmp(argv[3], "whole") == 0));
  if (argc == 5 && std::strcmp(argv[1], "--serve") == 0) {
    const std::size_t files = std::strtoull(argv[3], nullptr, 10);
    const unsigned percent = static_cast<unsigned>(std::atoi(argv[4]));
    const fs::path dir = many_folder(argv[2], files, percent);
    if (!fs::exists(dir / "ready")) write_many(dir, files, percent);
    const auto server = serve_many(dir);
    fmt::print("serving {} until ended\n", dir.string());
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (argc > 5 || (argc > 1 && argv[1][0] == '-')) {
    fmt::print(stderr, "usage: {} [WORK_FOLDER [ROUNDS [ENTRIES [PERCENT_CHANGED]]]]\n", argv[0]);
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path(tmp ? tmp : "/tmp") / "loader-delta-bench";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  if (argc > 3)
    return many_files(work, rounds, std::strtoull(argv[3], nullptr, 10),
                      argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1u);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path old_game = work / "old", new_game = work / "new", zip = work / "game.zip";
  const fs::path objects = work / "objects", list = work / "game-files.json";
  if (!fs::exists(work / "ready")) {
    fmt::print(stderr, "writing the two game versions, the archive and the objects into {} ...\n",
               work.string());
    std::error_code ec;
    fs::remove_all(work, ec);
    write_game(old_game, "1.0.0", false);
    write_game(new_game, "1.1.0", true);
    write_release(new_game, zip, objects, list);
    write_file(work / "ready", "");
  }

  loader::testing::LoopbackServer server(loader::testing::Tls::On);
  // As a release host would: a connection carries many objects, not five.
  server.set_keep_alive_requests(1000);
  const std::string list_text = read_file(list);
  server.serve("/releases/" + BUILD + "/game-files.json", list_text, "application/json");
  server.serve_file("/releases/" + BUILD + "/game.zip", zip);
  for (const auto& e : fs::directory_iterator(objects))
    server.serve_file("/objects/" + e.path().filename().string(), e.path());
  write_file(work / "ca.pem", server.ca_pem());
  const auto artifact = [](const std::string& path, const std::string& sha, std::uint64_t size) {
    return fmt::format(R"({{"path":"{}","sha256":"{}","size":{}}})", path, sha, size);
  };
  const std::string game_artifact =
      artifact("releases/" + BUILD + "/game.zip", *loader::core::sha256_file_hex(zip), fs::file_size(zip));
  const std::string record = fmt::format(
      R"({{"schema":1,"build":"{}","version":"1.1.0","launcher":{},"game":{},"launcher_sha256":"{}")", BUILD,
      artifact("releases/" + BUILD + "/launcher.zip", std::string(64, '0'), 1), game_artifact,
      std::string(64, '0'));
  write_file(work / "whole.json", record + "}");
  write_file(work / "delta.json", record + R"(,"files":)" +
                                      artifact("releases/" + BUILD + "/game-files.json",
                                               loader::core::sha256_hex(list_text), list_text.size()) +
                                      "}");

  const fs::path home = work / "home";
  const auto update = [&](const char* record_name, bool installed, std::uint64_t& fetched_bytes,
                          double& fetch_s) {
    fresh_home(home, installed ? &old_game : nullptr);
    const std::size_t seen = server.requests().size();
    ::sync();
    const fs::path out = work / "child.out";
    // Standard output of the child into a file: the fetch phase's seconds.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bench::Run r = bench::run({self, "--update", home.string(), server.base_url(), (work / "ca.pem").string(),
                               (work / record_name).string()},
                              &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (r.status != 0) {
      fmt::print(stderr, "the {} update failed\n", record_name);
      std::exit(1);
    }
    fetch_s = std::atof(read_file(out).c_str());
    fetched_bytes = 0;
    const auto requests = server.requests();
    for (std::size_t i = seen; i < requests.size(); ++i) {
      const auto& p = requests[i].path;
      if (p.starts_with("/objects/"))
        fetched_bytes += fs::file_size(objects / p.substr(9));
      else if (p.ends_with("game.zip"))
        fetched_bytes += fs::file_size(zip);
      else if (p.ends_with("game-files.json"))
        fetched_bytes += list_text.size();
    }
    return r;
  };

  std::vector<double> whole_s, delta_s, whole_fetch_s, delta_fetch_s, assemble_s, cp_s;
  long whole_peak = 0, delta_peak = 0, all_objects_peak = 0;
  std::uint64_t whole_bytes = 0, delta_bytes = 0, all_bytes = 0;
  double all_s = 0, fetch = 0;
  for (int round = 0; round < rounds; ++round) {
    bench::Run w = update("whole.json", true, whole_bytes, fetch);
    whole_s.push_back(w.seconds);
    whole_fetch_s.push_back(fetch);
    whole_peak = std::max(whole_peak, w.peak_kib);
    bench::Run d = update("delta.json", true, delta_bytes, fetch);
    delta_s.push_back(d.seconds);
    delta_fetch_s.push_back(fetch);
    delta_peak = std::max(delta_peak, d.peak_kib);

    // Assembly of the same tree the delta built (its objects are still in the live folder),
    // against cp -al of the installed version.
    auto listed = loader::update::parse_file_list(list_text);
    const fs::path live = home / "live" / game_artifact.substr(game_artifact.find("sha256") + 9, 16);
    const fs::path kept = live / "objects";
    const auto installed = loader::update::installed_files_by_digest(home / "versions/1.0.0");
    const auto plan = loader::update::plan_delta(listed->files, installed, kept).value();
    ::sync();
    auto t0 = std::chrono::steady_clock::now();
    auto assembled =
        loader::update::assemble_update(live, live / "bench", listed->files, plan.reuse, kept, {});
    assemble_s.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!assembled) {
      fmt::print(stderr, "assembly failed: {}\n", assembled.error());
      return 1;
    }
    ::sync();
    std::error_code ec;
    fs::remove_all(work / "cpal", ec);
    bench::Run c = bench::run({"cp", "-al", (home / "versions/1.0.0").string(), (work / "cpal").string()});
    cp_s.push_back(c.seconds);
    fs::remove_all(work / "cpal", ec);
  }
  {
    bench::Run a = update("delta.json", false, all_bytes, fetch);
    all_s = a.seconds;
    all_objects_peak = a.peak_kib;
  }
  std::error_code ec;
  fs::remove_all(home, ec);

  const double w = bench::median(whole_s), d = bench::median(delta_s);
  fmt::print("{:<34} {:>9} {:>11} {:>12} {:>11}\n", "road", "total s", "fetch s", "fetched MiB", "peak KiB");
  fmt::print("{:<34} {:>9.2f} {:>11.2f} {:>12.1f} {:>11}\n", "whole archive", w, bench::median(whole_fetch_s),
             whole_bytes / 1048576.0, whole_peak);
  fmt::print("{:<34} {:>9.2f} {:>11.2f} {:>12.1f} {:>11}\n", "delta (10 % of files changed)", d,
             bench::median(delta_fetch_s), delta_bytes / 1048576.0, delta_peak);
  fmt::print("{:<34} {:>9.2f} {:>11} {:>12.1f} {:>11}\n", "delta, nothing installed (4,001)", all_s, "",
             all_bytes / 1048576.0, all_objects_peak);
  fmt::print("delta / whole: time {:.2f}, fetch phase {:.2f}, bytes {:.3f}\n", d / w,
             bench::median(delta_fetch_s) / bench::median(whole_fetch_s),
             static_cast<double>(delta_bytes) / whole_bytes);
  fmt::print("assembly {:.3f} s, cp -al {:.3f} s, ratio {:.2f}\n", bench::median(assemble_s),
             bench::median(cp_s), bench::median(assemble_s) / bench::median(cp_s));
  fmt::print("(fetch s: until the new folder's check begins; the rest is the check, copy and install)\n");
  return 0;
}
