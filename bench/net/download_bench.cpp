// Throughput of download_to_writer for a 1 GiB body from the loopback server into a file,
// against `curl -o` on the same address in the same run, and the download's memory growth.
//
//   download_bench [size in MiB, default 1024] [rounds, default 3]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "net/download.hpp"
#include "support/http_server.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// ru_maxrss is the process's peak resident size in KiB on Linux, so it never decreases and a later
// reading shows only how far the peak rose.
long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double run_curl(const std::string& url, const fs::path& out) {
  // The -f flag turns an HTTP error status into a nonzero exit, and --noproxy "*" keeps a proxy
  // set in the environment from handling the loopback address.
  std::vector<std::string> args = {"curl", "-s", "-S", "-f", "--noproxy", "*", "-o", out.string(), url};
  std::vector<char*> argv;
  // The pointers point into the strings in args, which must stay alive until the spawn has read
  // them.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The clock starts before the spawn, so curl's process start-up counts in its time.
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "curl could not start\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  return secs;
}

double run_ours(const loader::net::DownloadClient& client, const std::string& url, const fs::path& out,
                std::uint64_t size) {
  // The timing includes creating and flushing the file, matching curl's open and close of its
  // output.
  const auto start = Clock::now();
  auto file = loader::net::FileWriter::create(out);
  if (!file) {
    std::fprintf(stderr, "%s\n", file.error().c_str());
    std::exit(1);
  }
  auto r = loader::net::download_to_writer(client, url, *file, size, {}, std::stop_token{});
  // Closed without fsync, as curl -o leaves its file.
  if (auto f = file->flush(); !r || !f || *r != size) {
    std::fprintf(stderr, "download failed: %s\n", r ? "short" : r.error().c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // The size is in bytes, so the default of 1024 MiB becomes 1,073,741,824.
  const std::uint64_t size = mib << 20;

  loader::testing::LoopbackServer server;
  server.serve_generated("/body", size);
  server.serve_generated("/warm", 1 << 20);
  const auto client = loader::net::new_download_client();

  char tmpl[] = "/var/tmp/download-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;

  // Warm the server's pattern and the connection pool before measuring memory.
  run_ours(client, server.url("/warm"), dir / "warm", 1 << 20);
  // The baseline is read after the warm-up, so setting up the client, server and pool does not
  // count toward the reported growth.
  const long rss_before = max_rss_kib();

  std::vector<double> ours, curl;
  for (int i = 0; i < rounds; ++i) {
    // Each round runs both tools and removes each output right away, so the disk holds only one
    // body at a time.
    ours.push_back(run_ours(client, server.url("/body"), dir / "ours.bin", size));
    fs::remove(dir / "ours.bin");
    curl.push_back(run_curl(server.url("/body"), dir / "curl.bin"));
    fs::remove(dir / "curl.bin");
  }
  const long rss_after = max_rss_kib();
  std::error_code ec;
  fs::remove_all(dir, ec);

  // After sorting, front() is the best time and t[size/2] is the median; with 4 rounds that is
  // index 2, the upper middle.
  std::sort(ours.begin(), ours.end());
  std::sort(curl.begin(), curl.end());
  const double mb = static_cast<double>(size) / (1 << 20);
  auto line = [&](const char* name, const std::vector<double>& t) {
    fmt::print("{:<22} best {:7.3f} s ({:7.1f} MiB/s)  median {:7.3f} s ({:7.1f} MiB/s)\n", name, t.front(),
               mb / t.front(), t[t.size() / 2], mb / t[t.size() / 2]);
  };
  fmt::print("body: {} MiB, {} rounds, loopback http\n", mib, rounds);
  line("download_to_writer", ours);
  line("curl -o", curl);
  // The ratio compares times, so a value above 1 means download_to_writer was slower than curl.
  fmt::print("ours / curl (median): {:.3f}\n", ours[ours.size() / 2] / curl[curl.size() / 2]);
  fmt::print("peak RSS before the large downloads: {} KiB, after: {} KiB (growth {} KiB)\n", rss_before,
             rss_after, rss_after - rss_before);
  return 0;
}
