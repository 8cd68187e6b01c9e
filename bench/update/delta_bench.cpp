// The delta update against the whole-archive update of the same release, from a loopback
// HTTPS server: a game of about 1 GiB in 4,000 files of which 10 % changed. Reports each
// road's time, bytes fetched and peak memory (each update runs in a child process), the
// delta's memory when all 4,000 objects are fetched (nothing installed), and the assembly
// of the new version folder against `cp -al` of the same tree.
//
// Usage: delta_update_bench [work folder] [rounds]
//   The work folder (default: $TMPDIR or /tmp, then loader-delta-bench) needs about 6 GiB;
//   the generated game, archive and objects are kept there and reused by later runs.
#include <fcntl.h>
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
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/game_data.hpp"
#include "core/atomic_file.hpp"
#include "core/digest.hpp"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--update") == 0)
    return child_update(argv[2], argv[3], argv[4], argv[5]);
  const char* tmp = std::getenv("TMPDIR");
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path(tmp ? tmp : "/tmp") / "loader-delta-bench";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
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
