// Unpacks a game-sized archive (about 1 GiB in about 4,000 files) with our unpacking and with
// `bsdtar -xf`, once with Deflate entries and once with Zstandard entries, and once more with
// Deflate with both held to one core; prints the ratios.
// Both run as child processes so that wall time and peak memory (ru_maxrss) are measured the
// same way.
//
// Usage: archive_unpack_bench [work folder] [rounds]
//   The work folder (default: $TMPDIR or /tmp, then loader-unpack-bench) needs about 4 GiB;
//   the generated archives are kept there and reused by later runs.
#include <sched.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archive/unpack.hpp"
#include "common/game_data.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t FILE_COUNT = 4000;
constexpr std::uint64_t TOTAL_BYTES = 1ull << 30;

std::string deflate_raw(const std::string& data) {
  return bench::deflate_bytes(data, -MAX_WBITS);
}

std::string zstd_frame(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const auto n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// Writes the archive: manifest.json at the root, folders with their own entries, files in 100 folders.
void write_archive(const fs::path& path, std::uint16_t method) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  std::string central;
  std::uint64_t offset = 0;
  std::size_t entries = 0;
  const auto add = [&](const std::string& name, const std::string& data, bool folder) {
    const std::string packed = folder ? std::string() : method == 8 ? deflate_raw(data) : zstd_frame(data);
    const bench::ZipEntry entry{.name = name,
                                .version = static_cast<std::uint16_t>(method == 8 ? 20 : 63),
                                .method = folder ? std::uint16_t{0} : method,
                                .crc = static_cast<std::uint32_t>(
                                    crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size())),
                                .packed = packed.size(),
                                .size = data.size(),
                                .mode = folder ? 040755u : 0100644u,
                                .offset = offset};
    std::string local;
    bench::put_local_header(local, entry);
    file.write(local.data(), static_cast<std::streamsize>(local.size()));
    file.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    bench::put_central_header(central, entry);
    offset += local.size() + packed.size();
    ++entries;
  };
  add("manifest.json", "{\"files\": []}\n", false);
  const auto sizes = bench::game_file_sizes(FILE_COUNT, TOTAL_BYTES);
  for (std::size_t folder = 0; folder < 100; ++folder)
    add(fmt::format("assets/pack{:03}/", folder), "", true);
  for (std::size_t i = 0; i < sizes.size(); ++i)
    add(fmt::format("assets/pack{:03}/file{:05}.dat", i % 100, i),
        bench::game_file_content(0, i, sizes[i], 16), false);
  std::string end;
  bench::put_end_record(end, entries, central.size(), offset);
  file.write(central.data(), static_cast<std::streamsize>(central.size()));
  file.write(end.data(), static_cast<std::streamsize>(end.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write") == 0) {
    write_archive(argv[2], static_cast<std::uint16_t>(std::atoi(argv[3])));
    return 0;
  }
  // Runs the rest of the command line on one core, so that both unpackers can be measured
  // with the parallelism taken away.
  if (argc > 2 && std::strcmp(argv[1], "--one-core") == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (::sched_setaffinity(0, sizeof(one), &one) != 0) return 127;
    ::execvp(argv[2], argv + 2);
    return 127;
  }
  if (argc == 4 && std::strcmp(argv[1], "--unpack") == 0) {
    auto result = loader::archive::unpack_game_archive(argv[2], argv[3]);
    if (!result) std::fprintf(stderr, "%s\n", result.error().c_str());
    return result ? 0 : 1;
  }
  const char* tmp = std::getenv("TMPDIR");
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path(tmp ? tmp : "/tmp") / "loader-unpack-bench";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  fs::create_directories(work);
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  fmt::print("{:<16} {:>10} {:>10} {:>8} {:>12} {:>12}\n", "method", "ours s", "bsdtar s", "ratio",
             "ours peak", "bsdtar peak");
  struct Row {
    const char* label;
    std::uint16_t method;
    bool one_core;
  };
  for (const auto& [label, method, one_core] :
       {Row{"Deflate", 8, false}, Row{"Zstandard", 93, false}, Row{"Deflate, 1 core", 8, true}}) {
    const fs::path archive = work / fmt::format("game-{}.zip", method);
    if (!fs::exists(archive)) {
      // In a child, so that this process stays small: a spawned child starts out with the peak
      // memory of its parent as its own.
      fmt::print(stderr, "writing {} ...\n", archive.string());
      if (bench::run({self, "--write", archive.string(), std::to_string(method)}).status != 0) return 1;
    }
    std::vector<double> ours;
    std::vector<double> theirs;
    long ours_peak = 0;
    long theirs_peak = 0;
    for (int round = 0; round < rounds; ++round) {
      const fs::path our_target = work / "ours";
      const fs::path their_target = work / "bsdtar";
      std::error_code ec;
      fs::remove_all(our_target, ec);
      fs::remove_all(their_target, ec);
      fs::create_directories(their_target);
      // Each run starts with no dirty pages left by the one before it.
      ::sync();
      std::vector<std::string> ours_command = {self, "--unpack", archive.string(), our_target.string()};
      std::vector<std::string> their_command = {"bsdtar", "-xf", archive.string(), "-C",
                                                their_target.string()};
      if (one_core) {
        ours_command.insert(ours_command.begin(), {self, "--one-core"});
        their_command.insert(their_command.begin(), {self, "--one-core"});
      }
      const bench::Run a = bench::run(ours_command);
      ::sync();
      const bench::Run b = bench::run(their_command);
      if (a.status != 0 || b.status != 0) {
        fmt::print(stderr, "a run failed (ours {}, bsdtar {})\n", a.status, b.status);
        return 1;
      }
      ours.push_back(a.seconds);
      theirs.push_back(b.seconds);
      ours_peak = std::max(ours_peak, a.peak_kib);
      theirs_peak = std::max(theirs_peak, b.peak_kib);
    }
    const double a = bench::median(ours);
    const double b = bench::median(theirs);
    fmt::print("{:<16} {:>10.2f} {:>10.2f} {:>8.2f} {:>9} KiB {:>9} KiB\n", label, a, b, a / b, ours_peak,
               theirs_peak);
  }
  fmt::print("ratio = our median time / bsdtar's median time (below 1: ours is faster)\n");
  std::error_code ec;
  fs::remove_all(work / "ours", ec);
  fs::remove_all(work / "bsdtar", ec);
  return 0;
}
