#include "update/delta.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "support/http_server.hpp"
#include "support/manual_ticker.hpp"
#include "support/temp_dir.hpp"
#include "update/game_update.hpp"

namespace loader::update {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string D1(64, 'a');

std::string entry_json(const std::string& path, const std::string& sha = D1, std::uint64_t size = 1) {
  return fmt::format(R"({{"path":"{}","sha256":"{}","size":{}}})", path, sha, size);
}
std::string list_json(const std::string& entries) {
  return R"({"schema":1,"files":[)" + entries + "]}";
}
std::string json_escaped(std::string path) {
  std::string out;
  for (char c : path) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

TEST(FileList, ReadsEntriesInBothForms) {
  auto list =
      parse_file_list(R"({"schema":1,"extra":true,"files":[)" + entry_json("a/b.txt") + "," +
                      R"(["a/.cfg",")" + std::string(64, 'b') + R"(",5,0],)" + R"({"path":"c","sha256":")" +
                      std::string(64, 'c') + R"(","size":7,"packed":5,"mode":"0755"}]})");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->files.size(), 3u);
  // Each entry as the list gave it: its digest and mode as they were written.
  EXPECT_EQ(list->files[2], (Entry{"c", std::string(64, 'c'), 7, 5, "0755"}));
  EXPECT_EQ(list->files[1], (Entry{"a/.cfg", std::string(64, 'b'), 5, 0, std::nullopt}));
  EXPECT_EQ(list->files[0].packed, 0u);
  EXPECT_EQ(object_byte_cap(list->files[0]), 1u + 0 + 1024);
  EXPECT_EQ(list->files[1].path, "a/.cfg");
  EXPECT_EQ(object_byte_cap(list->files[1]), 5u + 0 + 1024);
  EXPECT_EQ(object_byte_cap(list->files[2]), 5u);
  EXPECT_EQ(object_byte_cap(Entry{"x", D1, 100'000, 0, {}}), 100'000u + 1'000 + 1024);
  EXPECT_TRUE(parse_file_list(R"([1,[["x",")" + D1 + R"(",3]]])"));
}

TEST(FileList, RefusesDamagedLists) {
  const std::string damaged(FILE_LIST_DAMAGED);
  const std::string caps(64, 'A');
  struct Case {
    std::string text;
    std::string expected;  // exact, or a prefix ending in "("
  };
  const Case cases[] = {
      {list_json(R"({"path":"x","sha256":")" + D1 + R"(","size":1,"packed":null})"),
       "The game file list is damaged ("},
      {"\xEF\xBB\xBF" + list_json(entry_json("x")), "The game file list is damaged ("},
      {list_json(entry_json("x")) + "x", "The game file list is damaged ("},
      {R"({"schema":1,"schema":1,"files":[]})", "The game file list is damaged ("},
      {list_json(R"({"path":"x","sha256":")" + D1 + R"(","size":-1})"), "The game file list is damaged ("},
      {R"({"schema":2,"files":[)" + entry_json("x") + "]}", damaged},
      {list_json(""), damaged},
      {list_json(entry_json("x", caps)), damaged},
      {list_json(entry_json("x", D1.substr(1))), damaged},
      {list_json(entry_json("x") + "," + entry_json("x")), damaged},
      {list_json(entry_json("A.txt") + "," + entry_json("a.txt")), ""},
      {list_json(R"({"path":"x","sha256":")" + D1 + R"(","size":1,"mode":"0755"})"), ""},
      {list_json(R"({"path":"x","sha256":")" + D1 + R"(","size":1,"mode":"7558"})"), damaged},
      {list_json(R"({"path":"x","sha256":")" + D1 + R"(","size":1,"mode":""})"), damaged},
      {list_json(entry_json("a", D1, 8'589'934'592)), ""},
      {list_json(entry_json("a", D1, 8'589'934'591) + "," + entry_json("b", D1, 2)),
       std::string(FILE_LIST_TOO_LARGE)},
      {list_json(entry_json("a", D1, UINT64_MAX) + "," + entry_json("b", D1, 2)),
       std::string(FILE_LIST_TOO_LARGE)},
  };
  for (const auto& c : cases) {
    auto r = parse_file_list(c.text);
    if (c.expected.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else if (c.expected.ends_with("(")) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_TRUE(r.error().starts_with(c.expected) && r.error().ends_with(").")) << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.expected);
    }
  }
}

TEST(FileList, RefusesUnsafePathsNamingThem) {
  for (std::string path : {"a//b", "/a", "a/", "a\\b", "C:x", "a/./b", "a/../b", "..", "dir./f", "nul",
                           "NUL.txt", "com1/x", "LPT9.dat", "conout$", "Aux .log", "a\tb", ""}) {
    auto r = parse_file_list(list_json(entry_json(json_escaped(path))));
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), fmt::format("The game file list names an unsafe path ({}).", path));
  }
}

TEST(FileList, EntryCountLimits) {
  std::string entries;
  entries.reserve(100'001 * 90);
  for (int i = 0; i < 100'000; ++i) {
    if (i > 0) entries += ",";
    entries += fmt::format(R"(["f{}","{}",1])", i, D1);
  }
  EXPECT_TRUE(parse_file_list(list_json(entries)));
  entries += fmt::format(R"(,["g","{}",1])", D1);
  EXPECT_EQ(parse_file_list(list_json(entries)).error(), FILE_LIST_DAMAGED);
  // Refused at the entry past the limit: what follows it is not read.
  EXPECT_EQ(
      parse_file_list(R"({"schema":1,"files":[)" + entries + R"(,["h","not a digest",1], oops)").error(),
      FILE_LIST_DAMAGED);
}

class ObjectDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    client =
        net::new_download_client({.trust = {.ca_pem = service.ca_pem()},
                                  .timeouts = {.connect = 5s, .per_read = 1500ms, .response_head = 1500ms}});
    client.body_limit_extra = 2s;
    endpoint = make_live_endpoint(service.base_url());
    fs::create_directories(objects);
  }

  Entry object(const std::string& content, const std::string& path = "") {
    const std::string digest = service.add_object(content);
    return Entry{path.empty() ? "file-" + digest.substr(0, 8) : path, digest, content.size(), 0, {}};
  }

  struct Lines {
    std::mutex mu;
    std::vector<std::pair<std::string, float>> lines;
    std::thread::id thread;
    bool other_thread = false;
  };
  core::ProgressSink recorder(Lines& out) {
    out.thread = std::this_thread::get_id();
    return [&out](std::string_view text, float f) {
      std::lock_guard lock(out.mu);
      if (std::this_thread::get_id() != out.thread) out.other_thread = true;
      out.lines.emplace_back(std::string(text), f);
    };
  }

  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(objects)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::FakeLiveService service;
  testing::TempDir dir;
  fs::path objects = dir / "objects";
  net::DownloadClient client = net::new_download_client();
  LiveEndpoint endpoint;
};

TEST_F(ObjectDownload, EmptyListReportsOnceAndStartsNoWorker) {
  Lines lines;
  ASSERT_TRUE(download_objects(client, endpoint, objects, {}, recorder(lines)));
  EXPECT_TRUE(service.server().requests().empty());
  ASSERT_EQ(lines.lines.size(), 1u);
  EXPECT_EQ(lines.lines[0].first, "Downloading changed game files \u2014 0 B / 1 B (0 of 0 files)");
  EXPECT_EQ(lines.lines[0].second, 0.0f);
}

TEST_F(ObjectDownload, ThreeObjectsUseThreeWorkersAndLandWhole) {
  std::vector<Entry> list;
  for (int i = 0; i < 3; ++i) list.push_back(object(std::string(5000 + i, static_cast<char>('a' + i))));
  service.hold_objects_until(3);
  Lines lines;
  ASSERT_TRUE(download_objects(client, endpoint, objects, list, recorder(lines)));
  EXPECT_EQ(service.server().max_concurrent(), 3u);
  for (const auto& e : list) {
    EXPECT_EQ(testing::read_text(objects / e.sha256), std::string(e.size, e.size == 5000   ? 'a'
                                                                          : e.size == 5001 ? 'b'
                                                                                           : 'c'));
    EXPECT_EQ(
        fs::status(objects / e.sha256).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
  EXPECT_EQ(folder_names().size(), 3u);  // no .part left
  EXPECT_FALSE(lines.other_thread);
  ASSERT_FALSE(lines.lines.empty());
  EXPECT_EQ(lines.lines.back().first,
            "Downloading changed game files \u2014 14.7 KB / 14.7 KB (3 of 3 files)");
  EXPECT_EQ(lines.lines.back().second, 1.0f);
  for (const auto& r : service.server().requests()) {
    auto it = r.headers.find("accept-encoding");
    ASSERT_NE(it, r.headers.end());
    EXPECT_EQ(it->second, "identity");
  }
}

TEST_F(ObjectDownload, FortyObjectsUseSixConnectionsAtOnce) {
  std::vector<Entry> list;
  for (int i = 0; i < 40; ++i) list.push_back(object(fmt::format("object number {}", i)));
  service.hold_objects_until(6);
  ASSERT_TRUE(download_objects(client, endpoint, objects, list, {}));
  EXPECT_EQ(service.server().max_concurrent(), 6u);
  EXPECT_EQ(folder_names().size(), 40u);
}

TEST_F(ObjectDownload, FaultyObjectsFailWithTheirTextsAndLeaveNoPart) {
  const std::string content(20'000, 'q');
  const std::string digest = core::sha256_hex(content);
  const std::string gz = testing::gzip_compress(content);
  std::string bad_crc = gz;
  bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 1);
  std::string bad_length = gz;
  bad_length[bad_length.size() - 4] = static_cast<char>(bad_length[bad_length.size() - 4] ^ 1);

  struct Case {
    const char* what;
    std::string served;
    Entry entry;
    std::string expected;  // exact, or a prefix ending in "("
  };
  const Entry listed{"dir/file.bin", digest, content.size(), 0, {}};
  const Case cases[] = {
      {"larger than listed", gz, Entry{"dir/file.bin", digest, content.size() - 1, 0, {}},
       "Could not save the download (object is larger than listed)."},
      {"smaller than listed", gz, Entry{"dir/file.bin", digest, content.size() + 1, 0, {}},
       "A downloaded game file failed its checksum (dir/file.bin)."},
      {"no trailer", gz.substr(0, gz.size() - 8), listed, std::string(GZIP_TRAILER_MISMATCH)},
      {"cut inside the data", gz.substr(0, gz.size() / 2), listed, std::string(GZIP_TRAILER_MISMATCH)},
      {"wrong CRC", bad_crc, listed, std::string(GZIP_TRAILER_MISMATCH)},
      {"wrong length", bad_length, listed, std::string(GZIP_TRAILER_MISMATCH)},
      {"not gzip", std::string(100, 'x'), listed, "Could not save the download ("},
      {"data after the stream", gz + "more", listed, "Could not save the download ("},
      {"over the packed size", gz, Entry{"dir/file.bin", digest, content.size(), gz.size() - 1, {}},
       "The download is larger than it should be, so it was stopped."},
  };
  for (const auto& c : cases) {
    service.set_object_bytes(digest, c.served);
    auto r = download_objects(client, endpoint, objects, {c.entry}, {});
    ASSERT_FALSE(r) << c.what;
    if (c.expected.ends_with("(")) {
      EXPECT_TRUE(r.error().starts_with(c.expected)) << c.what << ": " << r.error();
    } else {
      EXPECT_EQ(r.error(), c.expected) << c.what;
    }
    EXPECT_TRUE(folder_names().empty()) << c.what;
  }

  // Content that unpacks to the listed size but is another file.
  const std::string other = core::sha256_hex(std::string(content.size(), 'r'));
  service.set_object_bytes(other, gz);
  auto wrong = download_objects(client, endpoint, objects, {Entry{"x/y", other, content.size(), 0, {}}}, {});
  EXPECT_EQ(wrong.error(), "A downloaded game file failed its checksum (x/y).");
  EXPECT_TRUE(folder_names().empty());
}

TEST_F(ObjectDownload, GzipBombStopsAtTheListedSize) {
  // 4 MiB of zeros listed as 1 MiB: stopped before the excess reaches the disk.
  const std::string content(4 << 20, '\0');
  const std::string digest = service.add_object(content);
  auto r = download_objects(client, endpoint, objects, {Entry{"bomb", digest, 1 << 20, 0, {}}}, {});
  EXPECT_EQ(r.error(), "Could not save the download (object is larger than listed).");
  EXPECT_TRUE(folder_names().empty());
}

TEST_F(ObjectDownload, EndlessAndStalledRepliesEnd) {
  const Entry e = object(std::string(3000, 'e'));
  service.set_fault("objects/" + e.sha256 + ".gz", testing::FakeLiveService::Fault::EndlessBody);
  EXPECT_EQ(download_objects(client, endpoint, objects, {e}, {}).error(),
            "The download is larger than it should be, so it was stopped.");
  service.set_fault("objects/" + e.sha256 + ".gz", testing::FakeLiveService::Fault::BodyStall);
  EXPECT_TRUE(download_objects(client, endpoint, objects, {e}, {})
                  .error()
                  .starts_with("The download was interrupted ("));
  EXPECT_TRUE(folder_names().empty());
}

TEST_F(ObjectDownload, FirstFailureWinsAndOthersStartNoNewObject) {
  std::vector<Entry> list;
  for (int i = 0; i < 30; ++i) list.push_back(object(fmt::format("content {}", i)));
  // Every object answers 404 from the tenth on: the run stops early.
  for (int i = 1; i < 30; ++i)
    service.set_fault("objects/" + list[i].sha256 + ".gz", testing::FakeLiveService::Fault::Status, 404);
  auto r = download_objects(client, endpoint, objects, list, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The update server answered with an error (404).");
  // At most the six workers' first objects were asked for, and no worker went on after a failure.
  std::size_t asked = 0;
  for (const auto& e : list) asked += service.request_count("objects/" + e.sha256 + ".gz");
  EXPECT_LE(asked, 6u + 5u);
}

TEST_F(ObjectDownload, TheCallersStopEndsTheRunAndKeepsFinishedObjects) {
  std::vector<Entry> list;
  for (int i = 0; i < 20; ++i) list.push_back(object(fmt::format("object {}", i)));
  // Every reply stalls, and the read limits are far away: only the stop can end the run.
  for (const auto& e : list)
    service.set_fault("objects/" + e.sha256 + ".gz", testing::FakeLiveService::Fault::BodyStall);
  auto patient =
      net::new_download_client({.trust = {.ca_pem = service.ca_pem()},
                                .timeouts = {.connect = 60s, .per_read = 60s, .response_head = 60s}});
  std::stop_source stop;
  std::thread stopper([&] {
    EXPECT_TRUE(service.server().wait_for_requests(""));  // the first object is on its way
    stop.request_stop();
  });
  auto r = download_objects(patient, endpoint, objects, list, {}, {.stop = stop.get_token()});
  stopper.join();
  ASSERT_FALSE(r);
  // Cut off by the stop, not by the read limit.
  EXPECT_NE(r.error().find("cancelled"), std::string::npos) << r.error();
  EXPECT_TRUE(folder_names().empty());

  // Stopped before it starts: nothing is asked for.
  const std::size_t asked = service.server().requests().size();
  auto early = download_objects(client, endpoint, objects, list, {}, {.stop = stop.get_token()});
  EXPECT_EQ(early.error(), OBJECTS_STOPPED);
  EXPECT_EQ(service.server().requests().size(), asked);
}

TEST(ObjectRunFailure, WorkersThatCouldNotStartOrThrewAreNamed) {
  using Failure = core::PoolFailure<std::string>;
  EXPECT_EQ(
      object_run_failure_text(Failure{3, core::PoolFault::ThreadNotStarted, std::nullopt, "no threads"}),
      "could not start a download worker (no threads)");
  EXPECT_EQ(object_run_failure_text(Failure{1, core::PoolFault::TaskThrew, std::nullopt, "bad_alloc"}),
            "a download worker stopped unexpectedly (bad_alloc)");
  EXPECT_EQ(object_run_failure_text(Failure{1, core::PoolFault::TaskFailed, "its own text", ""}),
            "its own text");
}

TEST_F(ObjectDownload, AnObjectThatCannotTakeItsNameFailsAndTheOthersAreKept) {
  std::vector<Entry> list;
  for (int i = 0; i < 3; ++i) list.push_back(object(fmt::format("kept or blocked {}", i)));
  // A folder in the way of the second object's name: its rename fails after the download.
  fs::create_directories(objects / list[1].sha256 / "inside");
  auto r = download_objects(client, endpoint, objects, list, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::error_code(EISDIR, std::generic_category()).message());
  EXPECT_EQ(testing::read_text(objects / list[0].sha256), "kept or blocked 0");
  EXPECT_EQ(testing::read_text(objects / list[2].sha256), "kept or blocked 2");
  // Only a failed rename leaves its part behind; the next run truncates it.
  EXPECT_EQ(testing::read_text(objects / (list[1].sha256 + ".part")), "kept or blocked 1");
}

TEST_F(ObjectDownload, SecondRunTruncatesAnOldPartFile) {
  const Entry e = object(std::string(1000, 'p'));
  testing::write_text(objects / (e.sha256 + ".part"), std::string(5000, 'z'));
  ASSERT_TRUE(download_objects(client, endpoint, objects, {e}, {}));
  EXPECT_EQ(testing::read_text(objects / e.sha256), std::string(1000, 'p'));
  EXPECT_EQ(folder_names(), std::vector<std::string>{e.sha256});
}

// An object whose reply waits until the test lets it go, then fails with `status`.
class HeldObject {
 public:
  HeldObject(testing::FakeLiveService& service, const std::string& sha256, int status) {
    service.server().handle("GET", "/objects/" + sha256 + ".gz",
                            [released = released_, status](const testing::RecordedRequest&) {
                              released.wait();
                              testing::CannedReply reply;
                              reply.status = status;
                              return reply;
                            });
  }
  ~HeldObject() { release(); }
  void release() {
    if (!released_now_) release_.set_value();
    released_now_ = true;
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool released_now_ = false;
};

TEST_F(ObjectDownload, TheFailureThatHappensFirstIsTheRunsWhateverItsPlaceInTheList) {
  const Entry first{"first.bin", std::string(64, '1'), 10, 0, {}};
  const Entry second{"second.bin", std::string(64, '2'), 10, 0, {}};
  HeldObject held(service, first.sha256, 500);
  service.server().serve_status("/objects/" + second.sha256 + ".gz", 404);
  // No ticks: the line after the first comes when the second object has failed, and only then
  // does the first fail too.
  testing::ManualTicker quiet;
  int lines = 0;
  auto sink = [&](std::string_view, float) {
    if (++lines == 2) held.release();
  };
  auto r = download_objects(client, endpoint, objects, {first, second}, sink, {.ticker = &quiet});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The update server answered with an error (404).");
}

TEST_F(ObjectDownload, AStalledTransferStillGetsALineAtEveryTick) {
  // Long limits: only the stop ends this run.
  client = net::new_download_client({.trust = {.ca_pem = service.ca_pem()},
                                     .timeouts = {.connect = 5s, .per_read = 120s, .response_head = 120s}});
  const Entry stalled{"slow.bin", std::string(64, '5'), 100, 0, {}};
  HeldObject held(service, stalled.sha256, 503);
  testing::ManualTicker ticker;
  std::stop_source stop;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, float>> lines;
  auto sink = [&](std::string_view text, float f) {
    std::lock_guard lock(m);
    lines.emplace_back(std::string(text), f);
    cv.notify_all();
  };
  std::expected<void, std::string> result;
  std::thread caller([&] {
    result = download_objects(client, endpoint, objects, {stalled}, sink,
                              {.stop = stop.get_token(), .ticker = &ticker});
  });
  for (std::size_t k = 2; k <= 4; ++k) {
    ticker.tick();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return lines.size() >= k; });
  }
  stop.request_stop();
  held.release();
  caller.join();
  EXPECT_FALSE(result);
  ASSERT_GE(lines.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(lines[k].first, "Downloading changed game files \u2014 0 B / 100 B (0 of 1 files)") << k;
    EXPECT_EQ(lines[k].second, 0.0f);
  }
}

// A run held with six of its seven objects done leaves on disk what a kill there would: the
// six are kept under their names, and the next run's plan reuses them, fetching one.
TEST_F(ObjectDownload, ObjectsCheckedBeforeAnInterruptionAreReusedByTheNextRun) {
  std::vector<Entry> list;
  for (int i = 0; i < 6; ++i) list.push_back(object(fmt::format("whole object {}", i)));
  const Entry last{"last.bin", std::string(64, '7'), 30, 0, {}};
  list.push_back(last);
  HeldObject held(service, last.sha256, 503);
  testing::ManualTicker quiet;
  std::promise<void> six_done, go_on;
  auto resume = go_on.get_future();
  bool told = false;
  auto sink = [&](std::string_view text, float) {
    if (told || !text.ends_with("(6 of 7 files)")) return;
    told = true;
    six_done.set_value();
    resume.wait();
  };
  std::thread run([&] { (void)download_objects(client, endpoint, objects, list, sink, {.ticker = &quiet}); });
  six_done.get_future().wait();
  const DeltaPlan plan = plan_delta(list, {}, objects).value();
  go_on.set_value();
  held.release();
  run.join();

  EXPECT_EQ(plan.download, std::vector<Entry>{last});
  ASSERT_EQ(plan.reuse.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(plan.reuse[i].second, objects / list[i].sha256);
    EXPECT_EQ(testing::read_text(objects / list[i].sha256), fmt::format("whole object {}", i));
    EXPECT_EQ(service.request_count("objects/" + list[i].sha256 + ".gz"), 1u);
  }
}

}  // namespace
}  // namespace loader::update
