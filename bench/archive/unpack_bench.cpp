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
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archive/unpack.hpp"

namespace fs = std::filesystem;
extern char** environ;

namespace {

constexpr std::size_t FILE_COUNT = 4000;
constexpr std::uint64_t TOTAL_BYTES = 1ull << 30;

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Sizes shaped like a game: many small files, fewer medium ones, a few large packs.
std::vector<std::size_t> file_sizes() {
  Rng rng{42};
  std::vector<double> weights;
  for (std::size_t i = 0; i < FILE_COUNT; ++i) {
    const auto r = static_cast<double>(rng.next() % 10000) / 10000.0;
    if (i % 80 == 0)
      weights.push_back(4000 + 8000 * r);  // large
    else if (i % 4 == 0)
      weights.push_back(100 + 900 * r);  // medium
    else
      weights.push_back(2 + 60 * r);  // small
  }
  double sum = 0;
  for (double w : weights) sum += w;
  std::vector<std::size_t> sizes;
  for (double w : weights)
    sizes.push_back(static_cast<std::size_t>(w / sum * static_cast<double>(TOTAL_BYTES)));
  return sizes;
}

// A third of the bytes are incompressible (textures, sounds), the rest structured text.
std::string file_content(std::size_t index, std::size_t size) {
  Rng rng{index * 7919 + 1};
  std::string out;
  out.reserve(size);
  if (index % 3 == 0) {
    while (out.size() < size) {
      const auto v = rng.next();
      out.append(reinterpret_cast<const char*>(&v), std::min<std::size_t>(8, size - out.size()));
    }
    return out;
  }
  static const char* words[] = {"block", "model",    "texture", "parent", "elements", "from",
                                "to",    "faces",    "north",   "south",  "east",     "west",
                                "uv",    "rotation", "axis",    "angle"};
  while (out.size() < size) {
    out += fmt::format("\"{}\": [{}, {}, {}],\n", words[rng.next() % 16], rng.next() % 17, rng.next() % 33,
                       rng.next() % 1000);
  }
  out.resize(size);
  return out;
}

std::string deflate_raw(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string zstd_frame(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const auto n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

void put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Writes the archive: manifest.json at the root, folders with their own entries, files in 100 folders.
void write_archive(const fs::path& path, std::uint16_t method) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  std::string central;
  std::uint64_t offset = 0;
  std::size_t entries = 0;
  const auto add = [&](const std::string& name, const std::string& data, bool folder) {
    const std::string packed = folder ? std::string() : method == 8 ? deflate_raw(data) : zstd_frame(data);
    const auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
    const std::uint16_t entry_method = folder ? 0 : method;
    std::string local;
    put(local, 0x04034b50, 4);
    put(local, method == 8 ? 20 : 63, 2);
    put(local, 0, 2);
    put(local, entry_method, 2);
    put(local, 0, 4);
    put(local, crc, 4);
    put(local, packed.size(), 4);
    put(local, data.size(), 4);
    put(local, name.size(), 2);
    put(local, 0, 2);
    local += name;
    file.write(local.data(), static_cast<std::streamsize>(local.size()));
    file.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    put(central, 0x02014b50, 4);
    put(central, 0x0300 | (method == 8 ? 20 : 63), 2);
    put(central, method == 8 ? 20 : 63, 2);
    put(central, 0, 2);
    put(central, entry_method, 2);
    put(central, 0, 4);
    put(central, crc, 4);
    put(central, packed.size(), 4);
    put(central, data.size(), 4);
    put(central, name.size(), 2);
    put(central, 0, 6);
    put(central, 0, 2);
    put(central, (folder ? 040755u : 0100644u) << 16, 4);
    put(central, offset, 4);
    central += name;
    offset += local.size() + packed.size();
    ++entries;
  };
  add("manifest.json", "{\"files\": []}\n", false);
  const auto sizes = file_sizes();
  for (std::size_t folder = 0; folder < 100; ++folder)
    add(fmt::format("assets/pack{:03}/", folder), "", true);
  for (std::size_t i = 0; i < sizes.size(); ++i)
    add(fmt::format("assets/pack{:03}/file{:05}.dat", i % 100, i), file_content(i, sizes[i]), false);
  std::string end;
  put(end, 0x06054b50, 4);
  put(end, 0, 4);
  put(end, entries, 2);
  put(end, entries, 2);
  put(end, central.size(), 4);
  put(end, offset, 4);
  put(end, 0, 2);
  file.write(central.data(), static_cast<std::streamsize>(central.size()));
  file.write(end.data(), static_cast<std::streamsize>(end.size()));
}

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

Run run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Run result;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return result;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peak_kib = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return result;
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
      if (run({self, "--write", archive.string(), std::to_string(method)}).status != 0) return 1;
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
      const Run a = run(ours_command);
      ::sync();
      const Run b = run(their_command);
      if (a.status != 0 || b.status != 0) {
        fmt::print(stderr, "a run failed (ours {}, bsdtar {})\n", a.status, b.status);
        return 1;
      }
      ours.push_back(a.seconds);
      theirs.push_back(b.seconds);
      ours_peak = std::max(ours_peak, a.peak_kib);
      theirs_peak = std::max(theirs_peak, b.peak_kib);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const double a = ours[ours.size() / 2];
    const double b = theirs[theirs.size() / 2];
    fmt::print("{:<16} {:>10.2f} {:>10.2f} {:>8.2f} {:>9} KiB {:>9} KiB\n", label, a, b, a / b, ours_peak,
               theirs_peak);
  }
  fmt::print("ratio = our median time / bsdtar's median time (below 1: ours is faster)\n");
  std::error_code ec;
  fs::remove_all(work / "ours", ec);
  fs::remove_all(work / "bsdtar", ec);
  return 0;
}
