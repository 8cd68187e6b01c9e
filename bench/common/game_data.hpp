// What the archive and update benchmarks share: a game-shaped set of generated files, the
// pieces of a hand-written ZIP, and timing a child process with its peak memory.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace bench {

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
inline std::vector<std::size_t> game_file_sizes(std::size_t count, std::uint64_t total_bytes) {
  Rng rng{42};
  std::vector<double> weights;
  for (std::size_t i = 0; i < count; ++i) {
    const auto r = static_cast<double>(rng.next() % 10000) / 10000.0;
    weights.push_back(i % 80 == 0 ? 4000 + 8000 * r : i % 4 == 0 ? 100 + 900 * r : 2 + 60 * r);
  }
  double sum = 0;
  for (double w : weights) sum += w;
  std::vector<std::size_t> sizes;
  for (double w : weights)
    sizes.push_back(static_cast<std::size_t>(w / sum * static_cast<double>(total_bytes)));
  return sizes;
}

// A third of the files incompressible (textures, sounds), the rest structured text drawn from
// the first `word_count` (at most 16) words. `seed` gives another version of the same file.
inline std::string game_file_content(std::uint64_t seed, std::size_t index, std::size_t size,
                                     std::size_t word_count) {
  Rng rng{seed * 1'000'003 + index * 7919 + 1};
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
  while (out.size() < size)
    out += fmt::format("\"{}\": [{}, {}, {}],\n", words[rng.next() % word_count], rng.next() % 17,
                       rng.next() % 33, rng.next() % 1000);
  out.resize(size);
  return out;
}

// Deflate at level 6: raw with -MAX_WBITS, gzip with 16 + MAX_WBITS.
inline std::string deflate_bytes(const std::string& data, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline void put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One entry's ZIP headers (no extra fields, 32-bit sizes).
struct ZipEntry {
  std::string_view name;
  std::uint16_t version = 20;  // needed to extract; also the "made by" version
  std::uint16_t method = 8;
  std::uint32_t crc = 0;
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
  std::uint32_t mode = 0100644;
  std::uint64_t offset = 0;  // of the local header
};

// The fields both headers hold, from the version needed to the name's length.
inline void put_entry_fields(std::string& out, const ZipEntry& e) {
  put(out, e.version, 2);
  put(out, 0, 2);  // flags
  put(out, e.method, 2);
  put(out, 0, 4);  // time and date
  put(out, e.crc, 4);
  put(out, e.packed, 4);
  put(out, e.size, 4);
  put(out, e.name.size(), 2);
}

inline void put_local_header(std::string& out, const ZipEntry& e) {
  put(out, 0x04034b50, 4);
  put_entry_fields(out, e);
  put(out, 0, 2);
  out += e.name;
}

inline void put_central_header(std::string& out, const ZipEntry& e) {
  put(out, 0x02014b50, 4);
  put(out, 0x0300 | e.version, 2);  // made on Unix
  put_entry_fields(out, e);
  put(out, 0, 8);
  put(out, std::uint64_t{e.mode} << 16, 4);
  put(out, e.offset, 4);
  out += e.name;
}

inline void put_end_record(std::string& out, std::size_t entries, std::uint64_t central_size,
                           std::uint64_t central_offset) {
  put(out, 0x06054b50, 4);
  put(out, 0, 4);
  put(out, entries, 2);
  put(out, entries, 2);
  put(out, central_size, 4);
  put(out, central_offset, 4);
  put(out, 0, 2);
}

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system, the child's and those it waited for
  long peak_kib = 0;
  int status = -1;  // -1: not started; 128: ended by a signal
};

// Runs `args` (looked up on PATH) and waits; with `actions`, the child's files are set up by them.
inline Run run(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Run result;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return result;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peak_kib = usage.ru_maxrss;
  result.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return result;
}

// This process's own peak memory (a child's as the operating system counts it starts from the
// parent's, whose memory it shared until it started its program).
inline long own_peak_kib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(status);
  return kib;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace bench
