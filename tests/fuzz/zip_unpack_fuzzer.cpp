// Feeds arbitrary bytes to the ZIP reader (every entry decoded) and to the unpacking into a
// scratch folder, then checks that nothing appeared beside the target.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "archive/unpack.hpp"
#include "archive/zip_reader.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  static const fs::path path = [] {
    std::string tmpl = (fs::temp_directory_path() / "zip-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return fs::path(tmpl);
  }();
  return path;
}

// Everything in the scratch folder other than the target is a write outside it.
void check_scratch_holds_only(const char* allowed) {
  DIR* dir = ::opendir(scratch().c_str());
  if (dir == nullptr) std::abort();
  while (const dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == ".." || name == allowed) continue;
    std::fprintf(stderr, "unexpected file beside the target: %s\n", name.c_str());
    std::abort();
  }
  ::closedir(dir);
}

void read_every_entry(int fd) {
  auto zip = loader::archive::ZipArchive::open(::dup(fd));
  if (!zip || zip->declared_entry_count() > 1000 || !zip->load_entries()) return;
  std::uint8_t buffer[65536];
  std::uint64_t budget = 64ull << 20;
  for (const auto& entry : zip->entries()) {
    auto reader = zip->open_entry(entry.index);
    if (!reader) continue;
    while (true) {
      auto n = (*reader)->read(buffer);
      if (!n || *n == 0) break;
      if (*n > budget) return;
      budget -= *n;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const auto n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  read_every_entry(fd);

  const fs::path archive = "/proc/self/fd/" + std::to_string(fd);
  const fs::path target = scratch() / "target";
  auto result = loader::archive::unpack_archive(
      archive, target, 16ull << 20, 1000,
      size % 2 == 0 ? loader::archive::ArchiveKind::Game : loader::archive::ArchiveKind::Launcher);
  (void)result;
  check_scratch_holds_only("target");
  std::error_code ec;
  fs::remove_all(target, ec);
  ::close(fd);
  return 0;
}
