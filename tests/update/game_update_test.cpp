#include "update/game_update.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/step_seam.hpp"
#include "core/text.hpp"
#include "store/install.hpp"
#include "store/versions.hpp"
#include "support/bundle_builder.hpp"
#include "support/http_server.hpp"
#include "support/request_gate.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"
#include "update/live_artifact.hpp"

namespace loader::update {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Fault = testing::FakeLiveService::Fault;
using testing::read_text;
using testing::write_text;

const store::BundleTrust TRUST = store::BundleTrust::developer();

platform::FreeSpaceProbe unknown_free() {
  return [](const fs::path&) -> std::expected<std::uint64_t, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  };
}

std::string zip_of_folder(const fs::path& folder, const std::string& prefix = "") {
  std::vector<testing::ZipTestEntry> entries;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files)
    entries.push_back(
        testing::zip_file(prefix + f.lexically_relative(folder).generic_string(), read_text(f)));
  return testing::build_zip(entries);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A file list with every `mode` member left out.
std::string without_modes(std::string list) {
  for (auto at = list.find(R"(,"mode":")"); at != std::string::npos; at = list.find(R"(,"mode":")", at))
    list.erase(at, list.find('"', at + 9) + 1 - at);
  return list;
}

// A file list with the entry of `path` left out.
std::string without_entry(std::string list, const std::string& path) {
  auto at = list.find(R"({"path":")" + path + '"');
  if (at == std::string::npos) return list;
  auto end = list.find('}', at) + 1;
  if (list[end] == ',')
    ++end;
  else if (list[at - 1] == ',')
    --at;
  list.erase(at, end - at);
  return list;
}

// A data home, a live service and a place to build bundles.
class GameUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    client =
        net::new_download_client({.trust = {.ca_pem = service.ca_pem()},
                                  .timeouts = {.connect = 5s, .per_read = 1500ms, .response_head = 1500ms}});
    client.body_limit_extra = 2s;
    client.text_limit = 3s;
    endpoint = make_live_endpoint(service.base_url());
    options.notice = [this](std::string_view text) { notices.emplace_back(text); };
    options.probe = unknown_free();
  }

  fs::path bundle(const std::string& v, const std::map<std::string, std::string>& files) {
    fs::path dir = src / v;
    testing::make_bundle(dir, v, files);
    if (sign_with) testing::sign_bundle(dir, *sign_with);
    return dir;
  }

  // Publishes the bundle as the live release; with_list adds the delta file list.
  LiveRelease publish(const std::string& v, const std::map<std::string, std::string>& files,
                      bool with_list = true, std::string build = "20260101120000-0123456789abcdef",
                      const std::vector<std::string>& executables = {}) {
    fs::path dir = bundle(v, files);
    for (const auto& path : executables) fs::permissions(dir / path, fs::perms(0755));
    testing::FakeLiveService::Release r;
    r.build = std::move(build);
    r.version = v;
    r.launcher_zip = testing::build_zip({testing::zip_file("Revovavoviv", "program")});
    r.game_zip = zip_of_folder(dir, "game/");
    if (with_list) r.file_list = service.add_folder_objects(dir);
    service.publish(r);
    auto parsed = parse_live_release(service.latest_json());
    EXPECT_TRUE(parsed);
    return *parsed;
  }

  void install_current(const std::string& v, const std::map<std::string, std::string>& files) {
    auto installed = store::install_bundle(home.path(), bundle(v, files), TRUST, {}, unknown_free());
    ASSERT_TRUE(installed) << store::fmt_bundle_error(installed.error());
  }

  std::expected<void, std::string> run(const LiveRelease& release, const core::ProgressSink& sink = {}) {
    return update_game(client, endpoint, home.path(), release, TRUST, sink, options);
  }

  std::size_t object_requests() {
    std::size_t n = 0;
    for (const auto& r : service.server().requests()) n += r.path.starts_with("/objects/") ? 1 : 0;
    return n;
  }

  testing::FakeLiveService service;
  testing::TempDir home;
  testing::TempDir src;
  net::DownloadClient client = net::new_download_client();
  LiveEndpoint endpoint;
  GameUpdateOptions options;
  std::vector<std::string> notices;
  // The key the bundles made from here on are signed with; none: unsigned.
  std::optional<core::Ed25519Seed> sign_with;
};

std::map<std::string, std::string> game_files(int count, int changed_from = -1, const std::string& tag = "") {
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i) {
    std::string content = fmt::format("file {} {}", i, std::string(100 + i, 'x'));
    if (changed_from >= 0 && i >= changed_from) content += tag;
    files[fmt::format("{}/f{}.dat", i % 3 == 0 ? "lib" : "assets/sub", i)] = content;
  }
  return files;
}

// ---- the live artifact download ----

TEST_F(GameUpdate, ArtifactIsDownloadedOnceUnpackedOnceAndReused) {
  const LiveRelease release = publish("1.0.0", {{"a.txt", "alpha"}});
  const fs::path folder = live_folder(home.path(), release.game.sha256);
  EXPECT_EQ(folder, home / "live" / release.game.sha256.substr(0, 16));

  std::vector<std::pair<std::string, float>> lines;
  auto sink = [&](std::string_view t, float f) { lines.emplace_back(std::string(t), f); };
  auto files = download_live_artifact(client, endpoint, home.path(), release.game, sink, {});
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, folder / "files");
  EXPECT_EQ(read_text(*files / "a.txt"), "alpha");
  EXPECT_EQ(read_text(folder / "complete"), release.game.sha256.substr(0, 16));
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"complete", "download.zip", "files"}));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back().first, "Unpacking downloaded files");
  EXPECT_EQ(lines[lines.size() - 2].first,
            fmt::format("Downloading \u2014 {} / {}", core::size_text(release.game.size),
                        core::size_text(release.game.size)));
  EXPECT_EQ(lines[lines.size() - 2].second, 1.0f);

  // With the marker and its files there: no request, no unpack.
  write_text(*files / "a.txt", "changed since");
  ASSERT_TRUE(download_live_artifact(client, endpoint, home.path(), release.game, {}, {}));
  EXPECT_EQ(read_text(*files / "a.txt"), "changed since");
  // The marker is not trusted for files that have gone since: unpacked again, not fetched.
  fs::remove_all(*files);
  ASSERT_TRUE(download_live_artifact(client, endpoint, home.path(), release.game, {}, {}));
  EXPECT_EQ(read_text(*files / "a.txt"), "alpha");
  // Without the marker a matching download.zip is unpacked again, not fetched.
  fs::remove(folder / "complete");
  ASSERT_TRUE(download_live_artifact(client, endpoint, home.path(), release.game, {}, {}));
  EXPECT_EQ(read_text(*files / "a.txt"), "alpha");
  EXPECT_EQ(service.request_count(release.game.path), 1u);

  // A download.zip that differs is fetched again and replaced.
  fs::remove(folder / "complete");
  write_text(folder / "download.zip", "stale");
  ASSERT_TRUE(download_live_artifact(client, endpoint, home.path(), release.game, {}, {}));
  EXPECT_EQ(service.request_count(release.game.path), 2u);
  EXPECT_EQ(core::sha256_hex(read_text(folder / "download.zip")), release.game.sha256);
}

TEST_F(GameUpdate, ArtifactFailuresKeepWhatWasThere) {
  const LiveRelease release = publish("1.0.0", {{"a.txt", "alpha"}});
  const fs::path folder = live_folder(home.path(), release.game.sha256);

  service.set_fault(release.game.path, Fault::WrongBytes);
  EXPECT_EQ(download_live_artifact(client, endpoint, home.path(), release.game, {}, {}).error(),
            DOWNLOAD_CHECKSUM_FAILED);
  EXPECT_FALSE(fs::exists(folder / "download.part"));
  EXPECT_FALSE(fs::exists(folder / "download.zip"));
  service.set_fault(release.game.path, Fault::Oversize);
  EXPECT_EQ(download_live_artifact(client, endpoint, home.path(), release.game, {}, {}).error(),
            "The download is larger than it should be, so it was stopped.");
  // One byte fewer than listed.
  Artifact longer = release.game;
  longer.size += 1;
  service.clear_faults();
  EXPECT_EQ(download_live_artifact(client, endpoint, home.path(), longer, {}, {}).error(),
            DOWNLOAD_CHECKSUM_FAILED);

  // A download.zip that is a folder is not examined; the final rename fails.
  fs::create_directories(folder / "download.zip" / "inside");
  auto r = download_live_artifact(client, endpoint, home.path(), release.game, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (folder / "download.zip").string() + ": " +
                           std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_TRUE(fs::exists(folder / "download.zip" / "inside"));
  fs::remove_all(folder / "download.zip");

  // A files link that leads out of the folder is refused and nothing is removed.
  testing::TempDir outside;
  write_text(outside / "keep.txt", "mine");
  fs::create_directory_symlink(outside.path(), folder / "files");
  EXPECT_EQ(download_live_artifact(client, endpoint, home.path(), release.game, {}, {}).error(),
            UNSAFE_DOWNLOAD_FOLDER);
  EXPECT_EQ(read_text(outside / "keep.txt"), "mine");

  // Digests are compared as lowercase text: the right bytes under a digest spelt in capitals
  // still fail their check, and no part file stays behind.
  fs::remove(folder / "files");
  Artifact capitals = release.game;
  for (char& c : capitals.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(download_live_artifact(client, endpoint, home.path(), capitals, {}, {}).error(),
            DOWNLOAD_CHECKSUM_FAILED);
  EXPECT_FALSE(fs::exists(live_folder(home.path(), capitals.sha256) / "download.part"));

  // A record whose digest would name a folder outside live/ never reaches the disk.
  Artifact hostile = release.game;
  hostile.sha256 = "../../../../tmp/x" + std::string(47, '0');
  EXPECT_EQ(download_live_artifact(client, endpoint, home.path(), hostile, {}, {}).error(),
            RELEASE_INVALID_DOWNLOAD);
}

// The completion marker goes before the files it vouched for change, and its removal must be on
// the disk first: where that flush fails, the files stay as they are, whole, beside it.
TEST_F(GameUpdate, AMarkerWhoseRemovalCannotBeFlushedKeepsItsFiles) {
  const LiveRelease release = publish("1.0.0", {{"a.txt", "alpha"}});
  const fs::path folder = live_folder(home.path(), release.game.sha256);
  ASSERT_TRUE(download_live_artifact(client, endpoint, home.path(), release.game, {}, {}));
  // The manifest gone: the marker is no longer trusted, and the files are unpacked again.
  fs::remove(folder / "files/manifest.json");
  core::set_failure_hook([](std::string_view step) {
    return step == "sync_folder" ? std::make_error_code(std::errc::io_error) : std::error_code{};
  });
  auto again = download_live_artifact(client, endpoint, home.path(), release.game, {}, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            fmt::format("Could not remove {} (Input/output error).", (folder / "complete").string()));
  EXPECT_EQ(read_text(folder / "files/a.txt"), "alpha");
  EXPECT_FALSE(fs::exists(folder / "files/manifest.json"));  // nothing unpacked

  // Removing the whole folder stops at its marker the same way.
  write_text(folder / "complete", folder.filename().string());
  remove_live_folder(folder);
  core::set_failure_hook(nullptr);
  EXPECT_EQ(read_text(folder / "files/a.txt"), "alpha");
  remove_live_folder(folder);
  EXPECT_FALSE(fs::exists(folder));
}

// Makes a file immutable (as `chattr +i` does) for as long as it lives: not even its owner can
// remove it. Not every file system or container allows it.
class Immutable {
 public:
  explicit Immutable(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    int flags = 0;
    made_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 &&
            (flags |= FS_IMMUTABLE_FL, ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0);
  }
  ~Immutable() {
    int flags = 0;
    if (made_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool made() const { return made_; }

 private:
  int fd_;
  bool made_ = false;
};

// A marker that cannot be removed vouches on: the files beside it are not touched, and the
// failure names it.
TEST_F(GameUpdate, AMarkerThatCannotBeRemovedKeepsItsFiles) {
  const LiveRelease release = publish("1.0.0", {{"a.txt", "alpha"}});
  const fs::path folder = live_folder(home.path(), release.game.sha256);
  ASSERT_TRUE(download_live_artifact(client, endpoint, home.path(), release.game, {}, {}));
  // The manifest gone: the marker is no longer trusted, and the files would be unpacked again.
  fs::remove(folder / "files/manifest.json");
  write_text(folder / "files/a.txt", "changed since");
  std::expected<fs::path, std::string> again;
  {
    Immutable stuck(folder / "complete");
    if (!stuck.made()) GTEST_SKIP() << "immutable files are not available here";
    again = download_live_artifact(client, endpoint, home.path(), release.game, {}, {});
  }
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            fmt::format("Could not remove {} (Operation not permitted).", (folder / "complete").string()));
  EXPECT_EQ(read_text(folder / "files/a.txt"), "changed since");
  EXPECT_FALSE(fs::exists(folder / "files/manifest.json"));  // nothing unpacked
}

// A transfer that ends early, fails its check or is cancelled leaves no part file, and the
// older download and unpacked files it would have replaced stay as they were.
TEST_F(GameUpdate, ArtifactTransferThatFailsLeavesNoPartFile) {
  const LiveRelease release = publish("1.0.0", {{"a.txt", std::string(200'000, 'a')}});
  const fs::path folder = live_folder(home.path(), release.game.sha256);
  write_text(folder / "download.zip", "older");
  write_text(folder / "files" / "kept.txt", "kept");

  struct Case {
    Fault fault;
    bool cancel;
    std::string error;
  };
  const Case cases[] = {
      {Fault::Truncated, false, ""},
      {Fault::BodyStall, true, std::string(net::DOWNLOAD_CANCELLED)},
      {Fault::WrongBytes, false, std::string(DOWNLOAD_CHECKSUM_FAILED)},
      {Fault::Oversize, false, std::string(net::DOWNLOAD_TOO_LARGE)},
      {Fault::Status, false, ""},
  };
  // The cancelled transfer stalls with its read limits far away: only the stop can end it.
  auto patient =
      net::new_download_client({.trust = {.ca_pem = service.ca_pem()},
                                .timeouts = {.connect = 60s, .per_read = 60s, .response_head = 60s}});
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    service.set_fault(release.game.path, c.fault);
    std::stop_source stop;
    std::jthread canceller;
    if (c.cancel) {
      const std::size_t asked = service.request_count(release.game.path);
      canceller = std::jthread([&, asked] {
        EXPECT_TRUE(service.server().wait_for_requests("/" + release.game.path, asked + 1));
        stop.request_stop();
      });
    }
    auto r = download_live_artifact(c.cancel ? patient : client, endpoint, home.path(), release.game, {},
                                    stop.get_token());
    ASSERT_FALSE(r);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(folder / "download.part"));
    EXPECT_EQ(read_text(folder / "download.zip"), "older");
    EXPECT_EQ(read_text(folder / "files" / "kept.txt"), "kept");
    EXPECT_FALSE(fs::exists(folder / "complete"));
  }

  // The next whole transfer replaces both.
  service.clear_faults();
  auto files = download_live_artifact(client, endpoint, home.path(), release.game, {}, {});
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(core::sha256_hex(read_text(folder / "download.zip")), release.game.sha256);
  EXPECT_FALSE(fs::exists(*files / "kept.txt"));
  EXPECT_EQ(read_text(*files / "a.txt").size(), 200'000u);
}

TEST_F(GameUpdate, LauncherArchiveUnpacksByItsPathEnding) {
  const LiveRelease release = publish("1.0.0", {{"a.txt", "alpha"}});
  auto files = download_live_artifact(client, endpoint, home.path(), release.launcher, {}, {});
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(read_text(*files / "Revovavoviv"), "program");
}

// ---- planning and assembly ----

TEST_F(GameUpdate, InstalledMapAndPlan) {
  install_current("1.0.0", {{"same.txt", "same"}, {"grown.txt", "old"}, {"dup1", "twin"}, {"dup2", "twin"}});
  const fs::path current = *store::current_version_dir(home.path());
  const InstalledMap installed = installed_files_by_digest(current);
  EXPECT_EQ(installed.size(), 3u + 0);  // same, grown, twin (the last of the two wins)
  EXPECT_EQ(installed.at(core::sha256_hex("twin")).path, current / "dup2");

  const fs::path objects = home / "objects";
  write_text(objects / core::sha256_hex("kept"), "kept");
  write_text(objects / core::sha256_hex("short"), "shor");
  // A kept object of the listed size whose bytes are not its content (a run cut off before
  // its flush to disk): removed and fetched again.
  write_text(objects / core::sha256_hex("torn"), std::string(4, '\0'));
  // Manifest says 3 bytes, the file on disk has changed length: downloaded, not reused.
  write_text(current / "grown.txt", "oldx");
  auto entry = [](const std::string& path, const std::string& content) {
    return Entry{path, core::sha256_hex(content), content.size(), 0, {}};
  };
  const std::vector<Entry> list = {entry("same.txt", "same"), entry("k", "kept"),   entry("s", "short"),
                                   entry("grown.txt", "old"), entry("n1", "new"),   entry("n2", "new"),
                                   entry("t", "twin"),        entry("torn", "torn")};
  DeltaPlan plan = plan_delta(list, installed, objects).value();
  std::vector<std::string> reused;
  for (const auto& [path, file] : plan.reuse) reused.push_back(path);
  EXPECT_EQ(reused, (std::vector<std::string>{"same.txt", "k", "t"}));
  EXPECT_EQ(plan.reuse[1].second, objects / core::sha256_hex("kept"));
  std::vector<std::string> fetched;
  for (const auto& e : plan.download) fetched.push_back(e.path);
  EXPECT_EQ(fetched, (std::vector<std::string>{"s", "grown.txt", "n1", "torn"}));
  EXPECT_FALSE(fs::exists(objects / core::sha256_hex("torn")));

  // A missing or damaged manifest gives an empty map, without an error.
  write_text(current / "manifest.json", "{");
  EXPECT_TRUE(installed_files_by_digest(current).empty());
  EXPECT_TRUE(installed_files_by_digest(home / "nowhere").empty());
}

TEST_F(GameUpdate, AssemblyLinksAndFallsBackToCopies) {
  const fs::path live = home / "live/abc";
  const fs::path objects = live / "objects";
  write_text(objects / core::sha256_hex("one"), "one");
  write_text(objects / core::sha256_hex("two"), "two");
  ::chmod((objects / core::sha256_hex("one")).c_str(), 0644);
  write_text(home / "installed/prog", "program");
  ::chmod((home / "installed/prog").c_str(), 0755);
  const std::vector<Entry> list = {{"a/one", core::sha256_hex("one"), 3, 0, {}},
                                   {"b/c/two", core::sha256_hex("two"), 3, 0, {}},
                                   {"bin/prog", core::sha256_hex("program"), 7, 0, "755"}};
  const std::vector<std::pair<std::string, fs::path>> reuse = {{"bin/prog", home / "installed/prog"}};

  ASSERT_TRUE(assemble_update(live, live / "assembled", list, reuse, objects, {}));
  struct stat st {};
  ASSERT_EQ(::stat((live / "assembled/a/one").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);  // a hard link
  EXPECT_EQ(read_text(live / "assembled/bin/prog"), "program");

  // Links refused, for whatever reason (another file system, too many links, or a cause no
  // file system is expected to give): every file is copied with its listed mode; an old
  // assembled folder is removed first.
  for (int err : {EXDEV, EPERM, EMLINK, ENOSPC, EIO, EACCES, ENAMETOOLONG}) {
    write_text(live / "assembled/stale", "x");
    std::vector<std::pair<std::string, float>> lines;
    auto sink = [&](std::string_view t, float f) { lines.emplace_back(std::string(t), f); };
    ASSERT_TRUE(assemble_update(live, live / "assembled", list, reuse, objects, sink,
                                [err](const fs::path&, const fs::path&) { return err; }));
    EXPECT_FALSE(fs::exists(live / "assembled/stale"));
    ASSERT_EQ(::stat((live / "assembled/a/one").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat((live / "assembled/bin/prog").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(read_text(live / "assembled/b/c/two"), "two");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().second, 1.0f);
    EXPECT_TRUE(lines.back().first.starts_with("Assembling game update files")) << lines.back().first;
  }

  // A copy that fails names the file.
  fs::remove(objects / core::sha256_hex("two"));
  auto missing = assemble_update(live, live / "assembled", list, reuse, objects, {},
                                 [](const fs::path&, const fs::path&) { return EXDEV; });
  EXPECT_EQ(missing.error(),
            fmt::format("Could not place a game file (b/c/two): {}",
                        std::make_error_code(std::errc::no_such_file_or_directory).message()));
}

TEST_F(GameUpdate, AssemblyRefusesAnAssembledFolderThatIsALinkOrLeadsOut) {
  const fs::path live = home / "live/abc";
  fs::create_directories(live);
  testing::TempDir outside;
  write_text(outside / "keep.txt", "mine");
  fs::create_directory_symlink(outside.path(), live / "assembled");
  EXPECT_EQ(assemble_update(live, live / "assembled", {}, {}, live / "objects", {}).error(),
            UNSAFE_DOWNLOAD_FOLDER);
  fs::remove(live / "assembled");
  // A link inside the live folder is refused too.
  fs::create_directories(live / "objects");
  fs::create_directory_symlink(live / "objects", live / "assembled");
  EXPECT_EQ(assemble_update(live, live / "assembled", {}, {}, live / "objects", {}).error(),
            UNSAFE_DOWNLOAD_FOLDER);
  EXPECT_EQ(read_text(outside / "keep.txt"), "mine");
  EXPECT_TRUE(fs::exists(live / "objects"));
}

// ---- finish_update ----

TEST_F(GameUpdate, FinishMakesThePendingVersionAndKeepsCurrentAndPrevious) {
  install_current("1.0.0", {{"a", "1"}});
  install_current("1.1.0", {{"a", "2"}});
  const fs::path pending_one = bundle("1.5.0", {{"a", "5"}});
  ASSERT_TRUE(finish_update(home.path(), pending_one, TRUST, {}, {}, unknown_free()));
  std::vector<float> fractions;
  std::vector<std::string> texts;
  auto sink = [&](std::string_view t, float f) {
    texts.emplace_back(t);
    fractions.push_back(f);
  };
  auto v = finish_update(home.path(), bundle("2.0.0", {{"a", "new"}, {"b/c", "more"}}), TRUST, sink, {},
                         unknown_free());
  ASSERT_TRUE(v) << store::fmt_bundle_error(v.error());
  EXPECT_EQ(*v, "2.0.0");
  const store::Pointers p = store::read_pointers(home.path());
  EXPECT_EQ(p.current, "1.1.0");
  EXPECT_EQ(p.previous, "1.0.0");
  EXPECT_EQ(p.pending, "2.0.0");
  EXPECT_EQ(names_in(home / "versions"),
            (std::vector<std::string>{"1.0.0", "1.1.0", "2.0.0", "pointers.json"}));
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(texts.back(), "Game update ready");
  EXPECT_EQ(fractions.back(), 1.0f);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Finishing game installation"), texts.end());

  // The pending version applies.
  auto applied = store::apply_pending_version(home.path(), TRUST, {});
  ASSERT_TRUE(applied);
  EXPECT_EQ(store::read_pointers(home.path()).current, "2.0.0");
}

TEST_F(GameUpdate, FinishForTheCurrentVersionWritesNothing) {
  install_current("1.0.0", {{"a", "1"}});
  const std::string before = read_text(home / "versions/pointers.json");
  std::vector<std::pair<std::string, float>> lines;
  auto sink = [&](std::string_view t, float f) { lines.emplace_back(std::string(t), f); };
  ASSERT_TRUE(finish_update(home.path(), bundle("1.0.0", {{"a", "1"}}), TRUST, sink, {}, unknown_free()));
  EXPECT_EQ(read_text(home / "versions/pointers.json"), before);
  EXPECT_EQ(lines.back(), (std::pair<std::string, float>{"Game update ready", 1.0f}));
}

TEST_F(GameUpdate, FinishReusesAnEqualFolderAndReplacesADamagedOne) {
  install_current("1.0.0", {{"a", "1"}});
  const fs::path b = bundle("2.0.0", {{"a", "2"}});
  fs::copy(b, home / "versions/2.0.0", fs::copy_options::recursive);
  struct stat before {};
  ::stat((home / "versions/2.0.0/a").c_str(), &before);
  ASSERT_TRUE(finish_update(home.path(), b, TRUST, {}, {}, unknown_free()));
  struct stat after {};
  ::stat((home / "versions/2.0.0/a").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);  // nothing copied
  EXPECT_EQ(store::read_pointers(home.path()).pending, "2.0.0");

  write_text(home / "versions/2.0.0/a", "X");
  std::vector<float> fractions;
  ASSERT_TRUE(finish_update(
      home.path(), b, TRUST, [&](std::string_view, float f) { fractions.push_back(f); }, {}, unknown_free()));
  EXPECT_EQ(read_text(home / "versions/2.0.0/a"), "2");
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

  // A folder that is not a bundle fails and leaves the pointers as they were.
  const std::string pointers = read_text(home / "versions/pointers.json");
  fs::create_directories(src / "empty");
  auto bad = finish_update(home.path(), src / "empty", TRUST, {}, {}, unknown_free());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, store::BundleError::Kind::NoManifest);
  EXPECT_EQ(read_text(home / "versions/pointers.json"), pointers);
}

TEST_F(GameUpdate, FinishLinksANewVersionIntoPlaceAndChecksTheLinkedFiles) {
  install_current("1.0.0", {{"a", "1"}});
  const fs::path b = bundle("2.0.0", {{"a", "2"}, {"d/e", "deep"}});
  ASSERT_TRUE(finish_update(home.path(), b, TRUST, {}, {}, unknown_free()));
  struct stat source {};
  struct stat placed {};
  ASSERT_EQ(::stat((b / "d/e").c_str(), &source), 0);
  ASSERT_EQ(::stat((home / "versions/2.0.0/d/e").c_str(), &placed), 0);
  EXPECT_EQ(source.st_ino, placed.st_ino);  // linked, not copied
  EXPECT_EQ(store::read_pointers(home.path()).pending, "2.0.0");

  // A file whose content no longer matches its manifest is never placed.
  const fs::path damaged = bundle("3.0.0", {{"a", "3"}, {"d/e", "deep"}});
  write_text(damaged / "d/e", "DEEP");
  const std::string pointers = read_text(home / "versions/pointers.json");
  auto refused = finish_update(home.path(), damaged, TRUST, {}, {}, unknown_free());
  ASSERT_FALSE(refused);
  EXPECT_EQ(store::fmt_bundle_error(refused.error()), "A game file does not match its checksum (d/e).");
  EXPECT_EQ(names_in(home / "versions"), (std::vector<std::string>{"1.0.0", "2.0.0", "pointers.json"}));
  EXPECT_EQ(read_text(home / "versions/pointers.json"), pointers);
}

// A folder the caller discards anyway becomes the new version itself, unless it holds
// something other than plain files and folders: that goes the copy road, as a plain file.
TEST_F(GameUpdate, FinishTakesOverAFolderItMayConsume) {
  const FinishOptions consume{.consume_folder = true, .contents_durable = true};
  install_current("1.0.0", {{"a", "1"}});
  const fs::path b = bundle("2.0.0", {{"a", "2"}, {"d/e", "deep"}});
  struct stat source {};
  ASSERT_EQ(::stat((b / "d/e").c_str(), &source), 0);
  auto v = finish_update(home.path(), b, TRUST, {}, {}, unknown_free(), consume);
  ASSERT_TRUE(v) << store::fmt_bundle_error(v.error());
  struct stat placed {};
  ASSERT_EQ(::stat((home / "versions/2.0.0/d/e").c_str(), &placed), 0);
  EXPECT_EQ(source.st_ino, placed.st_ino);
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(store::read_pointers(home.path()).pending, "2.0.0");

  const fs::path c = bundle("3.0.0", {{"a", "3"}});
  write_text(home / "elsewhere", "3");
  fs::remove(c / "a");
  fs::create_symlink(home / "elsewhere", c / "a");
  v = finish_update(home.path(), c, TRUST, {}, {}, unknown_free(), consume);
  ASSERT_TRUE(v) << store::fmt_bundle_error(v.error());
  EXPECT_TRUE(fs::is_symlink(c / "a"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(home / "versions/3.0.0/a")));
  EXPECT_EQ(read_text(home / "versions/3.0.0/a"), "3");

  // A damaged folder is refused and nothing is placed.
  const fs::path d = bundle("4.0.0", {{"a", "4"}});
  write_text(d / "a", "5");
  auto refused = finish_update(home.path(), d, TRUST, {}, {}, unknown_free(), consume);
  ASSERT_FALSE(refused);
  EXPECT_EQ(store::fmt_bundle_error(refused.error()), "A game file does not match its checksum (a).");
  EXPECT_EQ(names_in(home / "versions"), (std::vector<std::string>{"1.0.0", "3.0.0", "pointers.json"}));
  EXPECT_EQ(store::read_pointers(home.path()).pending, "3.0.0");
}

TEST_F(GameUpdate, FinishCopiesWhereLinksCannotBeMade) {
  // A folder on another file system than the data home: links fail with EXDEV.
  std::error_code ec;
  const fs::path other = fs::path("/dev/shm") / fmt::format("loader-finish-{}", ::getpid());
  fs::remove_all(other, ec);
  struct stat shm {};
  struct stat here {};
  if (!fs::create_directories(other, ec) || ::stat(other.c_str(), &shm) != 0 ||
      ::stat(home.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    fs::remove_all(other, ec);
    GTEST_SKIP() << "no second file system to link across";
  }
  testing::make_bundle(other / "b", "2.0.0", {{"a", "2"}, {"d/e", "deep"}});
  auto v = finish_update(home.path(), other / "b", TRUST, {}, {}, unknown_free());
  fs::remove_all(other, ec);
  ASSERT_TRUE(v) << store::fmt_bundle_error(v.error());
  EXPECT_EQ(read_text(home / "versions/2.0.0/d/e"), "deep");
  EXPECT_EQ(store::read_pointers(home.path()).pending, "2.0.0");
  EXPECT_EQ(names_in(home / "versions"), (std::vector<std::string>{"2.0.0", "pointers.json"}));
}

// ---- the whole road ----

TEST_F(GameUpdate, DeltaFetchesOnlyChangedFilesAndEndsPending) {
  install_current("1.0.0", game_files(30));
  const LiveRelease release = publish("1.1.0", game_files(30, 27, " changed"));
  std::vector<std::pair<std::string, float>> lines;
  auto sink = [&](std::string_view t, float f) { lines.emplace_back(std::string(t), f); };
  ASSERT_TRUE(run(release, sink)) << (notices.empty() ? "" : notices[0]);
  EXPECT_TRUE(notices.empty()) << notices[0];
  // Three changed files and the new manifest.
  EXPECT_EQ(object_requests(), 4u);
  EXPECT_EQ(service.request_count(release.game.path), 0u);
  EXPECT_EQ(lines.front().first, "Comparing game files with the installed version");
  EXPECT_EQ(lines.back(), (std::pair<std::string, float>{"Game update ready", 1.0f}));

  const fs::path live = live_folder(home.path(), release.game.sha256);
  EXPECT_EQ(names_in(live), std::vector<std::string>{"objects"});
  store::Pointers p = store::read_pointers(home.path());
  EXPECT_EQ(p.current, "1.0.0");
  EXPECT_EQ(p.pending, "1.1.0");
  ASSERT_TRUE(store::apply_pending_version(home.path(), TRUST, {}));
  EXPECT_EQ(store::read_pointers(home.path()).current, "1.1.0");
  EXPECT_TRUE(store::verify_bundle(home / "versions/1.1.0", TRUST, "", core::ignore_progress(), {}));
  EXPECT_EQ(read_text(home / "versions/1.1.0/lib/f27.dat"), game_files(30, 27, " changed").at("lib/f27.dat"));
}

// Through the file list each file gets the mode the list gives it, as through the whole archive:
// a bundled helper program stays executable, and its object, shared with a plain file, is copied
// for the one of the two whose mode differs from the object's.
TEST_F(GameUpdate, TheFileListGivesEachFileItsMode) {
  const LiveRelease release = publish(
      "1.0.0", {{"bin/helper", "#!/bin/sh\n"}, {"data/helper.txt", "#!/bin/sh\n"}, {"a.txt", "alpha"}}, true,
      "20260101120000-0123456789abcdef", {"bin/helper"});
  auto updated = run(release);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_TRUE(notices.empty()) << notices.front();
  const fs::path version = home / "versions" / "1.0.0";
  const std::pair<const char*, int> modes[] = {
      {"bin/helper", 0755}, {"data/helper.txt", 0644}, {"a.txt", 0644}};
  for (const auto& [path, mode] : modes)
    EXPECT_EQ(fs::status(version / path).permissions(), fs::perms(mode)) << path;
}

// Under a loose umask both roads make the new version's folders 0755 all the same.
TEST_F(GameUpdate, VersionFoldersAreNotWritableByOthersUnderAnyUmask) {
  const mode_t old_mask = ::umask(0);
  for (const bool with_list : {true, false}) {
    SCOPED_TRACE(with_list);
    const std::string v = with_list ? "1.0.0" : "2.0.0";
    const LiveRelease release =
        publish(v, {{"lib/deep/a.jar", "jar " + v}, {"a.txt", v}}, with_list,
                with_list ? "20260101120000-0123456789abcdef" : "20260102120000-0123456789abcdef");
    auto updated = run(release);
    ASSERT_TRUE(updated) << updated.error();
    for (const std::string folder : {"", "/lib", "/lib/deep"})
      EXPECT_EQ(fs::status(home / "versions" / (v + folder)).permissions(), fs::perms(0755)) << folder;
  }
  ::umask(old_mask);
}

// Every road gives a file the same mode on every machine: 0755 when the release makes it
// executable (its folder's execute bit for `install DIR`, its archive entry's mode, its list
// entry's `mode`), 0644 otherwise; a list without modes makes every file 0644, whatever object or
// installed file it reuses.
TEST_F(GameUpdate, EveryRoadGivesAFileTheModeItsReleaseGives) {
  const std::map<std::string, std::string> files = {{"tools/helper.sh", "#!/bin/sh\n"}, {"data.bin", "data"}};
  // The installed version's helper is executable: the list's road may reuse it.
  const fs::path first = bundle("1.0.0", files);
  fs::permissions(first / "tools/helper.sh", fs::perms(0755));
  ASSERT_TRUE(store::install_bundle(home.path(), first, TRUST, {}, unknown_free()));

  // A folder of owner-only entries, as a player's or distributor's umask leaves them.
  auto owner_only = [&](const std::string& v) {
    const fs::path dir = bundle(v, files);
    for (const char* path : {"manifest.json", "data.bin"}) fs::permissions(dir / path, fs::perms(0600));
    fs::permissions(dir / "tools/helper.sh", fs::perms(0700));
    fs::permissions(dir / "tools", fs::perms(0700));
    return dir;
  };
  auto publish_folder = [&](const fs::path& dir, const std::string& v, const std::string& build, bool list) {
    testing::FakeLiveService::Release r;
    r.build = build;
    r.version = v;
    r.launcher_zip = testing::build_zip({testing::zip_file("Revovavoviv", "program")});
    std::vector<testing::ZipTestEntry> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      auto entry = testing::zip_file(e.path().lexically_relative(dir).generic_string(), read_text(e.path()));
      entry.external_attributes =
          testing::unix_attributes(S_IFREG | static_cast<unsigned>(fs::status(e.path()).permissions()));
      entries.push_back(std::move(entry));
    }
    r.game_zip = testing::build_zip(entries);
    // The list without its `mode` members.
    if (list) r.file_list = without_modes(service.add_folder_objects(dir));
    service.publish(r);
    auto parsed = parse_live_release(service.latest_json());
    EXPECT_TRUE(parsed);
    return *parsed;
  };
  struct Case {
    const char* road;
    std::function<void(const std::string& v)> install;
    unsigned helper;
  };
  const Case cases[] = {
      {"install DIR",
       [&](const std::string& v) {
         auto r = store::install_bundle(home.path(), owner_only(v), TRUST, {}, unknown_free());
         ASSERT_TRUE(r) << store::fmt_bundle_error(r.error());
       },
       0755},
      {"whole archive",
       [&](const std::string& v) {
         auto r = run(publish_folder(owner_only(v), v, "20260102120000-0123456789abcdef", false));
         ASSERT_TRUE(r) << r.error();
       },
       0755},
      {"file list without modes",
       [&](const std::string& v) {
         auto r = run(publish_folder(owner_only(v), v, "20260103120000-0123456789abcdef", true));
         ASSERT_TRUE(r) << r.error();
         EXPECT_TRUE(notices.empty()) << notices.front();
       },
       0644},
  };
  int minor = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    const std::string v = fmt::format("1.{}.0", minor++);
    c.install(v);
    const fs::path version = home / "versions" / v;
    EXPECT_EQ(fs::status(version / "tools/helper.sh").permissions(), fs::perms(c.helper));
    for (const char* path : {"data.bin", "manifest.json"})
      EXPECT_EQ(fs::status(version / path).permissions(), fs::perms(0644)) << path;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fs::status(version / "tools").permissions(), fs::perms(0755 & ~mask));
  }
}

// A flush that vouches for objects the delta road builds on fails it, and the whole archive is
// fetched instead: the kept objects of an earlier run, and the folder's entries of the objects
// this run stored (which go, so that no later run builds on them either).
TEST_F(GameUpdate, AFailedFlushOfTheObjectsFallsBackToTheWholeArchive) {
  struct Case {
    const char* step;
    bool kept;  // an earlier run stored objects
  };
  const Case cases[] = {{"sync_file_system", true}, {"sync_folder", false}};
  install_current("1.0.0", game_files(6));
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    notices.clear();
    const std::string v = fmt::format("1.{}.0", ++round);
    const std::string tag = " " + v;
    const LiveRelease release =
        publish(v, game_files(6, 3, tag), true, fmt::format("2026010{}120000-0123456789abcdef", round));
    const fs::path objects = live_folder(home.path(), release.game.sha256) / "objects";
    if (c.kept) {
      service.set_fault(release.game.path, Fault::Status, 503);
      const std::string failing = core::sha256_hex(game_files(6, 3, tag).at("lib/f3.dat"));
      service.set_fault("objects/" + failing + ".gz", Fault::Status, 503);
      ASSERT_FALSE(run(release));
      ASSERT_FALSE(names_in(objects).empty());
      service.clear_faults();
      notices.clear();
    }
    static const char* failing_step;
    static int calls;
    failing_step = c.step;
    calls = 0;
    core::set_failure_hook([](std::string_view step) {
      return step == failing_step && ++calls == 1 ? std::make_error_code(std::errc::io_error)
                                                  : std::error_code{};
    });
    auto updated = run(release);
    core::set_failure_hook(nullptr);
    ASSERT_TRUE(updated) << updated.error();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], fmt::format("Updating changed files failed (Could not save the game files in {} "
                                      "(Input/output error).); downloading the whole game instead.\n",
                                      objects.string()));
    EXPECT_EQ(service.request_count(release.game.path), c.kept ? 2u : 1u);
    EXPECT_EQ(store::read_pointers(home.path()).pending, v);
    if (!c.kept) {
      EXPECT_TRUE(names_in(objects).empty());
    }
  }
}

// A list that leaves out the bundle's manifest cannot be the release's game: as any list refused,
// it gives way to the whole archive.
TEST_F(GameUpdate, AListWithoutTheManifestFallsBackToTheWholeArchive) {
  install_current("1.0.0", game_files(4));
  const fs::path dir = bundle("1.1.0", game_files(4, 0, "!"));
  testing::FakeLiveService::Release r;
  r.build = "20260101120000-0123456789abcdef";
  r.version = "1.1.0";
  r.launcher_zip = testing::build_zip({testing::zip_file("Revovavoviv", "program")});
  r.game_zip = zip_of_folder(dir, "game/");
  r.file_list = without_entry(service.add_folder_objects(dir), "manifest.json");
  ASSERT_EQ(r.file_list->find("manifest.json"), std::string::npos);
  service.publish(r);
  auto release = parse_live_release(service.latest_json());
  ASSERT_TRUE(release);
  auto updated = run(*release);
  ASSERT_TRUE(updated) << updated.error();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            "Updating changed files failed (The game file list is damaged.); downloading the whole game "
            "instead.\n");
  EXPECT_EQ(store::read_pointers(home.path()).pending, "1.1.0");
}

TEST_F(GameUpdate, NothingInstalledFetchesEveryDistinctObject) {
  auto files = game_files(8);
  files["copy.dat"] = files.begin()->second;  // same content twice: one object
  const LiveRelease release = publish("1.0.0", files);
  ASSERT_TRUE(run(release));
  EXPECT_EQ(object_requests(), 9u);  // 8 distinct files and the manifest
  EXPECT_EQ(store::read_pointers(home.path()).pending, "1.0.0");
}

TEST_F(GameUpdate, WholeArchiveWhenNoListIsOfferedOrTheDeltaFails) {
  install_current("1.0.0", game_files(5));
  const LiveRelease plain = publish("1.1.0", game_files(5, 0, "!"), false);
  ASSERT_TRUE(run(plain));
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(service.request_count(plain.game.path), 1u);
  EXPECT_EQ(store::read_pointers(home.path()).pending, "1.1.0");

  const LiveRelease listed = publish("1.2.0", game_files(5, 0, "?"), true, "20260102120000-0123456789abcdef");
  service.set_fault(listed.files->path, Fault::WrongBytes);
  ASSERT_TRUE(run(listed));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            "Updating changed files failed (The game file list checksum failed.); downloading the whole game "
            "instead.\n");
  EXPECT_EQ(store::read_pointers(home.path()).pending, "1.2.0");
  // The older pending version went with the prune.
  EXPECT_FALSE(fs::exists(home / "versions/1.1.0"));
}

// A distributor moves to a new signing key: the release carries the launcher of the new key and
// the game signed with it. The launcher of the old key is told, before it fetches more than the
// listed manifest and its signature (and never the whole archive), that the game needs the newer
// launcher the release offers, and where it is; its game stays. The new launcher takes the game.
// Without a file list, the same is said after the download.
TEST_F(GameUpdate, AGameOfAKeyTheLauncherDoesNotTrustAsksForTheNewerLauncherFirst) {
  core::Ed25519Seed new_seed{};
  new_seed.fill(0x42);
  const auto old_only = store::BundleTrust::signed_with(testing::test_public_key());
  const auto new_only = store::BundleTrust::signed_with(core::ed25519_public_key(new_seed));
  sign_with = testing::test_seed();
  auto installed =
      store::install_bundle(home.path(), bundle("1.0.0", game_files(30)), old_only, {}, unknown_free());
  ASSERT_TRUE(installed) << store::fmt_bundle_error(installed.error());

  sign_with = new_seed;
  const LiveRelease release = publish("1.1.0", game_files(30, 27, " changed"));
  const std::string launcher = live_address(endpoint, release.launcher.path);
  options.newer_launcher = launcher;
  const std::string needs_the_launcher =
      "This game is signed with a key this launcher does not trust, so it was not installed. It needs the "
      "newer "
      "launcher the update server offers at " +
      launcher + ".";
  auto refused = update_game(client, endpoint, home.path(), release, old_only, {}, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), needs_the_launcher);
  EXPECT_EQ(object_requests(), 2u);  // manifest.json and manifest.sig
  EXPECT_EQ(service.request_count(release.game.path), 0u);
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(store::read_pointers(home.path()).pending, std::nullopt);
  EXPECT_TRUE(store::quick_verify_bundle(home / "versions/1.0.0", old_only));

  // The release's own launcher is the one running: the game's signature is at fault, said as such.
  options.newer_launcher.reset();
  auto bad = update_game(client, endpoint, home.path(), release, old_only, {}, options);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "This game bundle's signature is not valid, so it was not installed.");
  EXPECT_EQ(object_requests(), 2u);

  // The release's launcher, of the new key alone, takes it, with the two objects it has already.
  ASSERT_TRUE(update_game(client, endpoint, home.path(), release, new_only, {}, options));
  EXPECT_EQ(object_requests(), 5u);
  EXPECT_EQ(store::read_pointers(home.path()).pending, "1.1.0");

  // Without a file list nothing can be looked at before the archive: said after it.
  options.newer_launcher = launcher;
  const LiveRelease whole =
      publish("1.2.0", game_files(30, 20, " again"), false, "20260102120000-0123456789abcdef");
  auto after = update_game(client, endpoint, home.path(), whole, old_only, {}, options);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(),
            "This game is signed with a key this launcher does not trust, so it was not installed. It "
            "needs the newer launcher the update server offers at " +
                launcher + ".");
  EXPECT_EQ(service.request_count(whole.game.path), 1u);
}

TEST_F(GameUpdate, InstalledFileOfTheRightLengthButOtherContentIsCaughtByTheCheck) {
  install_current("1.0.0", {{"a.dat", "aaaa"}, {"b.dat", "bbbb"}});
  write_text(home / "versions/1.0.0/a.dat", "AAAA");  // tampered, same length
  const LiveRelease release = publish("1.1.0", {{"a.dat", "aaaa"}, {"b.dat", "BBBB"}});
  ASSERT_TRUE(run(release));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with(
      "Updating changed files failed (A game file does not match its checksum (a.dat).)"))
      << notices[0];
  EXPECT_EQ(read_text(home / "versions/1.1.0/a.dat"), "aaaa");
  EXPECT_FALSE(fs::exists(live_folder(home.path(), release.game.sha256) / "assembled"));
}

// The installed files the plan counts on are looked at where they are used, through the placed
// file: one changed between the plan and its link is never placed as it is. One that grew, went,
// or became a link gives way to its object; one made executable gives way to a copy of the mode
// the list gives. The delta road carries the update through all the same.
TEST_F(GameUpdate, InstalledFilesChangedBeforeTheirLinkAreFetchedOrCopied) {
  install_current("1.0.0", game_files(12));
  const auto new_files = game_files(12, 11, " new");
  const LiveRelease release = publish("1.1.0", new_files);
  const fs::path outside = src / "outside.dat";
  write_text(outside, new_files.at("assets/sub/f4.dat"));
  options.link = [&](const fs::path& source, const fs::path& target) {
    const std::string name = source.filename().string();
    if (name == "f1.dat") write_text(source, read_text(source) + "grown");
    if (name == "f2.dat") fs::remove(source);
    if (name == "f4.dat") {
      fs::remove(source);
      fs::create_symlink(outside, source);
    }
    if (name == "f5.dat") fs::permissions(source, fs::perms(0755));
    return ::link(source.c_str(), target.c_str()) == 0 ? 0 : errno;
  };
  ASSERT_TRUE(run(release));
  EXPECT_TRUE(notices.empty()) << notices.front();
  // The changed file and the manifest, then the three that were not what their manifest said.
  EXPECT_EQ(object_requests(), 5u);
  ASSERT_TRUE(store::apply_pending_version(home.path(), TRUST, {}));
  const fs::path version = home / "versions/1.1.0";
  for (const auto& [path, content] : new_files) EXPECT_EQ(read_text(version / path), content) << path;
  EXPECT_FALSE(fs::is_symlink(version / "assets/sub/f4.dat"));
  EXPECT_EQ(fs::status(version / "assets/sub/f5.dat").permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(home / "versions/1.0.0/assets/sub/f5.dat").permissions(), fs::perms(0755));
}

TEST_F(GameUpdate, HostileListAndBrokenArchiveLeaveTheGameAlone) {
  install_current("1.0.0", {{"a", "1"}});
  const std::string pointers = read_text(home / "versions/pointers.json");
  testing::FakeLiveService::Release r;
  r.version = "2.0.0";
  r.launcher_zip = "L";
  r.game_zip = "not a zip";
  r.file_list = fmt::format(R"({{"schema":1,"files":[{{"path":"../escape","sha256":"{}","size":1}}]}})",
                            std::string(64, 'a'));
  service.publish(r);
  auto release = parse_live_release(service.latest_json());
  ASSERT_TRUE(release);
  auto result = run(*release);
  ASSERT_FALSE(result);
  EXPECT_EQ(
      notices.at(0),
      "Updating changed files failed (The game file list names an unsafe path (../escape).); downloading "
      "the whole game instead.\n");
  EXPECT_EQ(read_text(home / "versions/pointers.json"), pointers);
  EXPECT_EQ(names_in(home / "versions"), (std::vector<std::string>{"1.0.0", "pointers.json"}));
  EXPECT_FALSE(fs::exists(home / "escape"));
  EXPECT_FALSE(fs::exists(home / "live/escape"));

  // A record that fails its checks is not acted on at all.
  LiveRelease bad = *release;
  bad.game.sha256 = "../../../../" + std::string(52, 'a');
  EXPECT_EQ(run(bad).error(), RELEASE_INVALID_DOWNLOAD);
}

TEST_F(GameUpdate, InterruptedRunIsResumedWithTheObjectsItStored) {
  install_current("1.0.0", game_files(20));
  const LiveRelease release = publish("1.1.0", game_files(20, 10, " new"));
  // One object and the whole archive fail: the run fails, stored objects stay.
  const auto new_files = game_files(20, 10, " new");
  const std::string failing = core::sha256_hex(new_files.at("assets/sub/f14.dat"));
  service.set_fault("objects/" + failing + ".gz", Fault::Truncated);
  service.set_fault(release.game.path, Fault::Status, 503);
  auto first = run(release);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "The update server answered with an error (503).");
  EXPECT_EQ(store::read_pointers(home.path()).pending, std::nullopt);
  const fs::path objects = live_folder(home.path(), release.game.sha256) / "objects";
  for (const auto& name : names_in(objects)) EXPECT_FALSE(name.ends_with(".part")) << name;
  // A run killed mid-object leaves a .part; the next run truncates it.
  write_text(objects / (failing + ".part"), "partial");
  // One killed after an object was checked but before it was flushed and named leaves a
  // whole .part: it may not be on disk, so it is fetched again, not taken as stored.
  const std::string sealed = core::sha256_hex(new_files.at("assets/sub/f13.dat"));
  ASSERT_TRUE(fs::exists(objects / sealed));
  fs::rename(objects / sealed, objects / (sealed + ".part"));

  const std::size_t stored = names_in(objects).size() - 2;
  const std::size_t asked_before = object_requests();
  service.clear_faults();
  ASSERT_TRUE(run(release));
  EXPECT_EQ(object_requests() - asked_before, 11u - stored);
  EXPECT_EQ(service.request_count("objects/" + sealed + ".gz"), 2u);
  EXPECT_EQ(store::read_pointers(home.path()).pending, "1.1.0");
  for (const auto& name : names_in(objects)) EXPECT_FALSE(name.ends_with(".part")) << name;
}

// A stop while an object is on its way ends the run as stopped: the whole archive is never
// fetched, and what stays on disk is whole (the objects stored, no part file, no assembly).
TEST_F(GameUpdate, AStoppedDeltaUpdateDoesNotFallBackToTheWholeArchive) {
  install_current("1.0.0", game_files(20));
  const auto new_files = game_files(20, 10, " new");
  const LiveRelease release = publish("1.1.0", new_files);
  const std::string held = core::sha256_hex(new_files.at("assets/sub/f14.dat"));
  auto gate = std::make_shared<testing::RequestGate>();
  service.server().handle("GET", "/objects/" + held + ".gz", [gate](const testing::RecordedRequest&) {
    gate->hold();
    return testing::CannedReply{503, {}, {}};
  });
  // Waits long enough that only the stop can end the held request.
  client = net::new_download_client({.trust = {.ca_pem = service.ca_pem()},
                                     .timeouts = {.connect = 60s, .per_read = 60s, .response_head = 60s}});
  std::stop_source stop;
  options.stop = stop.get_token();
  std::thread stopper([&] {
    gate->arrived.wait();
    stop.request_stop();
  });
  auto result = run(release);
  gate->open();
  stopper.join();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), UPDATE_STOPPED);
  EXPECT_TRUE(notices.empty()) << notices[0];
  EXPECT_EQ(service.request_count(release.game.path), 0u);
  EXPECT_EQ(store::read_pointers(home.path()).pending, std::nullopt);
  const fs::path live = live_folder(home.path(), release.game.sha256);
  EXPECT_EQ(names_in(live), std::vector<std::string>{"objects"});
  for (const auto& name : names_in(live / "objects")) EXPECT_FALSE(name.ends_with(".part")) << name;
  EXPECT_FALSE(fs::exists(live / "objects" / held));
}

// The installed files are placed while the objects download; what that finds is reported only
// after the download's own failure, and in list order with the files placed afterwards.
TEST_F(GameUpdate, FilesPlacedDuringTheDownloadReportInStepAndListOrder) {
  install_current("1.0.0", game_files(12));
  const auto new_files = game_files(12, 9, " new");
  const LiveRelease release = publish("1.1.0", new_files);
  const fs::path live = live_folder(home.path(), release.game.sha256);
  const std::string pointers = read_text(home / "versions/pointers.json");
  const fs::path outside = src / "outside";
  write_text(outside / "keep.txt", "mine");
  auto unsafe_assembled = [&] {
    fs::create_directories(live);
    std::error_code ec;
    fs::remove(live / "assembled", ec);
    fs::create_directory_symlink(outside, live / "assembled");
  };

  // A failed object and an unsafe assembled folder: the object's failure is the one told.
  unsafe_assembled();
  service.set_fault("objects/" + core::sha256_hex(new_files.at("lib/f9.dat")) + ".gz", Fault::Status, 404);
  service.set_fault(release.game.path, Fault::Status, 503);
  ASSERT_FALSE(run(release));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].find(UNSAFE_DOWNLOAD_FOLDER), std::string::npos) << notices[0];
  EXPECT_EQ(read_text(outside / "keep.txt"), "mine");
  EXPECT_EQ(read_text(home / "versions/pointers.json"), pointers);
  EXPECT_EQ(names_in(home / "versions"), (std::vector<std::string>{"1.0.0", "pointers.json"}));

  // With the objects whole, the unsafe folder ends the delta.
  service.clear_faults();
  unsafe_assembled();
  ASSERT_TRUE(run(release));
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1],
            fmt::format("Updating changed files failed ({}); downloading the whole game instead.\n",
                        UNSAFE_DOWNLOAD_FOLDER));
  EXPECT_EQ(read_text(outside / "keep.txt"), "mine");

  // A reused file that cannot be placed (found first, during the download) gives way to an
  // object's file before it in the list.
  const LiveRelease next =
      publish("1.2.0", game_files(12, 9, " newer"), true, "20260103120000-0123456789abcdef");
  // (A folder left in the file's place stops the copy that follows the failed link.)
  options.link = [](const fs::path& source, const fs::path& target) {
    const std::string name = target.filename().string();
    if (name == "f10.dat" || name == "f3.dat") {
      fs::create_directory(target);
      return EIO;
    }
    return ::link(source.c_str(), target.c_str()) == 0 ? 0 : errno;
  };
  ASSERT_TRUE(run(next));
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[2], fmt::format("Updating changed files failed (Could not place a game file "
                                    "(assets/sub/f10.dat): {}); downloading the whole game instead.\n",
                                    std::strerror(EISDIR)));
  EXPECT_EQ(store::read_pointers(home.path()).pending, "1.2.0");
}

}  // namespace
}  // namespace loader::update
