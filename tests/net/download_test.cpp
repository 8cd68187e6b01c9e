/*
 * Runs the download client against a loopback test server. download_to_writer streams a body into
 * a ByteWriter under a byte cap, with progress calls and a stop token, while http_get_text returns
 * a size-limited UTF-8 reply. Each failure kind surfaces as a fixed sentence: address refused, no
 * reply, status error, too large, interrupted, cancelled or save error. The writers layer on top:
 * FileWriter buffers to disk, CappedHashingWriter enforces a limit and hashes what it accepts, and
 * PartFileWriter fills a .part file that only takes the final name on a checked commit.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>

#include "core/digest.hpp"
#include "net/download.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace loader::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::Tls;

// Collects every chunk in memory and never fails.
struct StringWriter : ByteWriter {
  std::string data;
  std::expected<void, std::string> write(std::string_view chunk) override {
    data.append(chunk);
    return {};
  }
};

// Fails every write with the same message, so tests can see how writer errors are wrapped.
struct FullDiskWriter : ByteWriter {
  std::expected<void, std::string> write(std::string_view) override {
    return std::unexpected(std::string("No space left on device"));
  }
};

// The client trusts the test CA, and its short read and head timeouts keep the stall tests short.
// body_limit_extra is the allowance added to a capped body's whole-transfer time limit, and
// text_limit bounds http_get_text.
DownloadClient test_client() {
  auto client =
      new_download_client({.trust = {.ca_pem = testing::test_ca_pem()},
                           .timeouts = {.connect = 5s, .per_read = 1500ms, .response_head = 1500ms}});
  client.body_limit_extra = 1500ms;
  client.text_limit = 2s;
  return client;
}

// Every "no reply" error starts with this text, then gives its cause in parentheses and ends with
// ").".
std::string no_reply_prefix() {
  return "Could not reach the update server. Check your internet connection (";
}

struct Outcome {
  std::expected<std::uint64_t, std::string> result;
  std::string written;
  std::vector<std::uint64_t> progress;
};

// Runs download_to_writer with a fresh StringWriter, a progress callback that records each count,
// and a default stop token that is never stopped.
Outcome fetch(const DownloadClient& client, const std::string& url, std::uint64_t cap) {
  StringWriter w;
  Outcome o;
  o.result = download_to_writer(client, url, w, cap, [&](std::uint64_t n) { o.progress.push_back(n); }, {});
  o.written = std::move(w.data);
  return o;
}

TEST(DownloadToWriter, BodyUpToTheCapArrivesWithProgress) {
  LoopbackServer server;
  const std::string body(300'000, 'q');
  server.serve("/a.zip", body);
  server.serve_chunked("/chunked", body, 70'000);
  server.serve("/empty", "");
  const auto client = test_client();

  // The cap equals the body size, so a body exactly at the cap must pass. This holds for both a
  // stated length and chunked transfer.
  for (const char* path : {"/a.zip", "/chunked"}) {
    auto o = fetch(client, server.url(path), body.size());  // exactly the cap
    ASSERT_TRUE(o.result) << o.result.error();
    // The largest cap gives a whole-body limit far beyond any clock's range: it must not wrap.
    auto uncapped = fetch(client, server.url(path), UINT64_MAX);
    ASSERT_TRUE(uncapped.result) << uncapped.result.error();
    EXPECT_EQ(*o.result, body.size());
    EXPECT_EQ(o.written, body);
    ASSERT_FALSE(o.progress.empty());
    EXPECT_EQ(o.progress.back(), body.size());
  }
  // The request asks for identity encoding, so the cap is applied to the bytes exactly as sent.
  auto seen = server.requests().front().headers;
  EXPECT_EQ(seen.find("accept-encoding")->second, "identity");

  // An empty body still succeeds and gives exactly one progress call, reporting 0.
  auto empty = fetch(client, server.url("/empty"), 10);
  ASSERT_TRUE(empty.result) << empty.result.error();
  EXPECT_EQ(*empty.result, 0u);
  EXPECT_EQ(empty.progress, std::vector<std::uint64_t>{0});
}

// The pace comes from the client's clock: a clock that stands still gives only the final
// call; one that moves 100 ms per reading gives a call for every chunk.
TEST(DownloadToWriter, ProgressIsPacedByTheClientsClock) {
  LoopbackServer server;
  // The body arrives as 30 one-byte chunks, 2 ms apart.
  server.serve_chunked("/slow", std::string(30, 'x'), 1, 2ms);
  auto client = test_client();
  const auto start = std::chrono::steady_clock::time_point{};
  // A clock that never moves lets no interval pass, so only the final call, with 30, is made.
  client.clock = [start] { return start; };
  auto still = fetch(client, server.url("/slow"), 100);
  ASSERT_TRUE(still.result) << still.result.error();
  EXPECT_EQ(still.progress, std::vector<std::uint64_t>{30});

  // The counter sits behind a shared_ptr so that every copy of the clock advances the same count;
  // each reading is 100 ms after the last.
  auto ticks = std::make_shared<int>(0);
  client.clock = [start, ticks] { return start + 100ms * (*ticks)++; };
  auto moving = fetch(client, server.url("/slow"), 100);
  ASSERT_TRUE(moving.result) << moving.result.error();
  ASSERT_GE(moving.progress.size(), 3u);
  EXPECT_EQ(moving.progress.back(), 30u);
  // One call per chunk, each with more bytes than the one before, then the final call.
  for (std::size_t i = 1; i + 1 < moving.progress.size(); ++i)
    EXPECT_GT(moving.progress[i], moving.progress[i - 1]);
  // The second-to-last call comes from the last chunk and already shows 30; the final call then
  // repeats 30.
  EXPECT_EQ(moving.progress[moving.progress.size() - 2], 30u);
}

// The refused addresses are another loopback address, an uppercase scheme and an address with a
// fragment; after that, with loopback http turned off, even the server's own address is refused.
// The server's request count stays at zero, so refusal happens before any connection is made.
TEST(DownloadToWriter, RefusedAddressesSendNothing) {
  LoopbackServer server;
  server.serve("/a", "x");
  auto client = test_client();
  const std::string other_loopback = "http://127.0.0.2:" + std::to_string(server.port()) + "/a";
  for (const std::string& url : {other_loopback, std::string("HTTP://127.0.0.1/a"), server.url("/a#x")}) {
    auto o = fetch(client, url, 10);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), ADDRESS_NOT_ALLOWED);
    EXPECT_EQ(http_get_text(client, url, 10, {}).error(), ADDRESS_NOT_ALLOWED);
  }
  client.allow_loopback_http = false;
  EXPECT_EQ(fetch(client, server.url("/a"), 10).result.error(), ADDRESS_NOT_ALLOWED);
  EXPECT_EQ(server.requests().size(), 0u);
}

// The cases are a closed port, an https server whose issuer the client does not trust, an
// https-to-http redirect, a redirect loop and a reply head that stalls past the 1.5 s head
// timeout. The http server never sees a request, so the redirect to it is not followed.
TEST(DownloadToWriter, NoReplyCases) {
  LoopbackServer https(Tls::On);
  LoopbackServer http;
  https.serve_redirect("/to-http", http.url("/a"));
  https.serve_redirect("/loop", "/loop");
  https.serve_head_stall("/stall", 30s);
  http.serve("/a", "x");
  std::string closed;
  {
    // This server is destroyed at the end of the block, so its address points at a port that no
    // longer listens.
    LoopbackServer gone;
    closed = gone.url("/a");
  }
  auto client = test_client();
  auto untrusting =
      new_download_client({.timeouts = {.connect = 5s, .per_read = 1500ms, .response_head = 1500ms}});
  https.serve("/a", "x");

  struct Case {
    const DownloadClient* client;
    std::string url;
  };
  const Case cases[] = {{&client, closed},
                        {&untrusting, https.url("/a")},  // TLS: unknown issuer
                        {&client, https.url("/to-http")},
                        {&client, https.url("/loop")},
                        {&client, https.url("/stall")}};
  for (const auto& c : cases) {
    auto o = fetch(*c.client, c.url, 100);
    ASSERT_FALSE(o.result) << c.url;
    EXPECT_TRUE(o.result.error().starts_with(no_reply_prefix())) << o.result.error();
    EXPECT_TRUE(o.result.error().ends_with(").")) << o.result.error();
    EXPECT_TRUE(o.written.empty());
    auto text = http_get_text(*c.client, c.url, 100, {});
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().starts_with(no_reply_prefix())) << text.error();
  }
  EXPECT_EQ(http.requests().size(), 0u);
}

TEST(DownloadToWriter, StatusOtherThan200IsAnError) {
  LoopbackServer server;
  const auto client = test_client();
  // 204, 206 and 304 fail just like 404 and 500; every status gives the same sentence with its
  // number, and nothing is written.
  for (int status : {204, 206, 302, 304, 404, 500}) {
    const std::string path = "/s" + std::to_string(status);
    if (status == 302) {
      server.serve_redirect(path, "/elsewhere");
    } else {
      server.serve_status(path, status, status == 204 || status == 304 ? "" : "partial or error body");
    }
    const std::string expected = "The update server answered with an error (" + std::to_string(status) + ").";
    auto o = fetch(client, server.url(path), 1000);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), expected);
    EXPECT_TRUE(o.written.empty());
    EXPECT_EQ(http_get_text(client, server.url(path), 1000, {}).error(), expected);
  }
}

// "/stated" declares 1001 bytes against a cap of 1000, and "/huge" declares 2^40 bytes. Both are
// refused from the declared length alone.
TEST(DownloadToWriter, TooLargeStopsAtTheCap) {
  LoopbackServer server;
  server.serve("/stated", std::string(1001, 'a'));
  server.serve_lying_length("/huge", "abc", std::uint64_t{1} << 40);
  server.serve_chunked("/chunked", std::string(250, 'c'), 100);
  server.serve_endless("/endless");
  const auto client = test_client();

  for (const char* path : {"/stated", "/huge"}) {
    auto o = fetch(client, server.url(path), 1000);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), DOWNLOAD_TOO_LARGE);
    EXPECT_TRUE(o.written.empty()) << path;  // judged on the stated length alone
  }
  // No stated length: the chunk that crosses the cap is not written, everything before is.
  auto chunked = fetch(client, server.url("/chunked"), 249);
  ASSERT_FALSE(chunked.result);
  EXPECT_EQ(chunked.result.error(), DOWNLOAD_TOO_LARGE);
  EXPECT_LE(chunked.written.size(), 249u);
  // The written prefix holds only 'c' bytes, so no stray data gets in before the refusal.
  EXPECT_EQ(chunked.written, std::string(chunked.written.size(), 'c'));

  // With a 5 MiB cap, between 4 and 5 MiB must arrive before the refusal, which shows the cap is
  // not enforced early.
  auto endless = fetch(client, server.url("/endless"), 5 << 20);
  ASSERT_FALSE(endless.result);
  EXPECT_EQ(endless.result.error(), DOWNLOAD_TOO_LARGE);
  EXPECT_LE(endless.written.size(), std::size_t{5} << 20);
  EXPECT_GT(endless.written.size(), std::size_t{4} << 20);
}

// "/short" ends before its stated 10,000 bytes, and "/stall" goes quiet for 30 s after 1000 bytes,
// well beyond the 1.5 s read limit. "/dribble" sends 100 bytes at one per 100 ms, about 10 s, so
// only the whole-body limit or text_limit can end it.
TEST(DownloadToWriter, InterruptedBodies) {
  LoopbackServer server;
  server.serve_lying_length("/short", std::string(5000, 's'), 10'000);
  server.serve_body_stall("/stall", std::string(5000, 't'), 1000, 30s);
  server.serve_chunked("/dribble", std::string(100, 'd'), 1, 100ms);  // steady, but too slow for the cap
  const auto client = test_client();  // whole-body limit: 20000 / 8192 s + 1.5 s = 3.5 s

  for (const char* path : {"/short", "/stall", "/dribble"}) {
    auto o = fetch(client, server.url(path), 20'000);
    ASSERT_FALSE(o.result) << path;
    EXPECT_TRUE(o.result.error().starts_with("The download was interrupted (")) << o.result.error();
    EXPECT_TRUE(o.result.error().ends_with(").")) << o.result.error();
    auto text = http_get_text(client, server.url(path), 1 << 20, {});
    ASSERT_FALSE(text) << path;
    EXPECT_TRUE(text.error().starts_with("The download was interrupted (")) << text.error();
  }
}

// A writer error comes back wrapped as a save error. Here the CappedHashingWriter's limit of 4999
// is below the 5000-byte body while the download cap of 10,000 is not, so its too-large refusal is
// reported as a save failure, not as the download's own too-large error.
TEST(DownloadToWriter, WriterFailuresAreSaveErrors) {
  LoopbackServer server;
  server.serve("/a", std::string(5000, 'w'));
  const auto client = test_client();

  FullDiskWriter full;
  auto r = download_to_writer(client, server.url("/a"), full, 10'000, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not save the download (No space left on device).");

  StringWriter inner;
  CappedHashingWriter capped(inner, 4999);
  auto refused = download_to_writer(client, server.url("/a"), capped, 10'000, {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not save the download (" + std::string(DOWNLOAD_TOO_LARGE) + ").");
  EXPECT_TRUE(capped.refused());
}

// Sends 3 MiB of generated pattern bytes over TLS into a FileWriter. finish must succeed before
// the file is read back, and both the sampled bytes and the SHA-256 must match the file on disk.
TEST(DownloadToWriter, IntoAFileOverHttps) {
  LoopbackServer server(Tls::On);
  server.serve_generated("/big", 3 << 20);
  testing::TempDir dir;
  auto file = FileWriter::create(dir / "big.part");
  ASSERT_TRUE(file);
  CappedHashingWriter capped(*file, 3 << 20);
  auto r = download_to_writer(test_client(), server.url("/big"), capped, 3 << 20, {}, {});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(file->finish());
  EXPECT_EQ(*r, 3u << 20);
  EXPECT_FALSE(capped.refused());
  const std::string on_disk = testing::read_text(dir / "big.part");
  ASSERT_EQ(on_disk.size(), 3u << 20);
  for (std::size_t i : {std::size_t{0}, std::size_t{65'537}, on_disk.size() - 1}) {
    EXPECT_EQ(static_cast<std::uint8_t>(on_disk[i]), LoopbackServer::pattern_byte(i));
  }
  EXPECT_EQ(capped.finish_sha256_hex(), core::sha256_hex(on_disk));
}

// Six threads share one const client. Each body is 200,000 bytes of its own letter, sent in
// 50,000-byte chunks 20 ms apart so the transfers overlap, and max_concurrent of at least 2 shows
// they really ran at the same time.
TEST(DownloadToWriter, OneClientServesSeveralThreads) {
  LoopbackServer server(Tls::On);
  for (int i = 0; i < 6; ++i)
    server.serve_chunked("/obj" + std::to_string(i), std::string(200'000, 'a' + i), 50'000, 20ms);
  const auto client = test_client();
  std::vector<std::string> results(6);
  std::vector<std::thread> workers;
  for (int i = 0; i < 6; ++i) {
    workers.emplace_back([&, i] {
      StringWriter w;
      auto r = download_to_writer(client, server.url("/obj" + std::to_string(i)), w, 200'000, {}, {});
      // On failure the slot holds the error text instead, and only its first 200 characters are
      // printed.
      results[i] = r ? w.data : r.error();
    });
  }
  for (auto& t : workers) t.join();
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(results[i], std::string(200'000, 'a' + i)) << results[i].substr(0, 200);
  EXPECT_GE(server.max_concurrent(), 2u);
}

// A stop request reaches a transfer stalled in the middle of its body, or still waiting for
// its head: the transfer ends while the server still stalls (and the read limits are longer
// than the stalls, so nothing else could end it first).
TEST(DownloadToWriter, CancellingAStalledTransferStopsItAtOnce) {
  LoopbackServer server;
  server.serve_body_stall("/stall", std::string(1000, 'b'), 100, 30s);
  server.serve_head_stall("/head", 30s);
  // The 60 s read limits exceed the 30 s stalls, so only the stop request can end these transfers.
  auto client = new_download_client({.trust = {.ca_pem = testing::test_ca_pem()},
                                     .timeouts = {.connect = 5s, .per_read = 60s, .response_head = 60s}});
  for (const char* path : {"/stall", "/head"}) {
    SCOPED_TRACE(path);
    std::stop_source stop;
    std::promise<void> waiting;
    struct SignallingWriter : ByteWriter {
      std::promise<void>* first;
      std::expected<void, std::string> write(std::string_view) override {
        // exchange clears the pointer, so set_value is called only once; a second call on the same
        // promise would throw.
        if (first) std::exchange(first, nullptr)->set_value();
        return {};
      }
    } writer;
    writer.first = &waiting;
    std::expected<std::uint64_t, std::string> result;
    std::thread transfer(
        [&] { result = download_to_writer(client, server.url(path), writer, 10'000, {}, stop.get_token()); });
    if (std::string_view(path) == "/stall") {
      waiting.get_future().wait();  // the first bytes are in: the rest never come
    } else {
      // For the head stall, there is no body to signal, so the test waits until the server has
      // received the request.
      EXPECT_TRUE(server.wait_for_requests(path));
    }
    stop.request_stop();
    transfer.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), DOWNLOAD_CANCELLED);
    // A count of zero means no stall reached its end, so it was the cancellation that ended each
    // transfer.
    EXPECT_EQ(server.stalls_run_out(), 0u);
  }
  // A token that is already stopped ends both calls with DOWNLOAD_CANCELLED.
  std::stop_source already;
  already.request_stop();
  StringWriter w;
  EXPECT_EQ(download_to_writer(client, server.url("/head"), w, 10, {}, already.get_token()).error(),
            DOWNLOAD_CANCELLED);
  EXPECT_EQ(http_get_text(client, server.url("/head"), 10, already.get_token()).error(), DOWNLOAD_CANCELLED);
}

TEST(PartFileWriter, ACompleteCheckedDownloadTakesTheFinalName) {
  LoopbackServer server;
  const std::string body(100'000, 'p');
  server.serve("/obj", body);
  testing::TempDir dir;
  const auto target = dir / "obj.bin";
  auto part = PartFileWriter::create(target, core::DigestKind::Sha1);
  ASSERT_TRUE(part);
  // The part file is the target name with ".part" appended, and the target itself does not exist
  // until commit.
  EXPECT_EQ(part->part_path(), dir / "obj.bin.part");
  ASSERT_TRUE(download_to_writer(test_client(), server.url("/obj"), *part, body.size(), {}, {}));
  EXPECT_FALSE(std::filesystem::exists(target));
  // The expected digest is uppercased, so commit must compare hex digits regardless of letter
  // case.
  std::string upper = core::sha1_hex(body);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(part->commit({.size = body.size(), .digest_hex = upper}));
  EXPECT_EQ(testing::read_text(target), body);
  EXPECT_FALSE(std::filesystem::exists(dir / "obj.bin.part"));
}

// Whatever goes wrong, the final name keeps what it held before and no part file stays.
TEST(PartFileWriter, AFailedOrDroppedDownloadLeavesNothing) {
  LoopbackServer server;
  server.serve("/obj", std::string(5000, 'n'));
  server.serve_lying_length("/short", std::string(100, 's'), 5000);
  testing::TempDir dir;
  const auto target = dir / "obj.bin";
  testing::write_text(target, "the old file");
  const auto client = test_client();

  // An empty commit_error means the writer is dropped without calling commit.
  struct Case {
    const char* name;
    const char* path;
    ContentCheck check;
    std::optional<CommitError::Kind> commit_error;  // none: dropped after the transfer
  };
  const std::vector<Case> cases = {
      {"interrupted and dropped", "/short", {}, std::nullopt},
      {"wrong size", "/obj", {.size = 4999}, CommitError::Kind::WrongSize},
      {"wrong digest", "/obj", {.digest_hex = std::string(64, '0')}, CommitError::Kind::WrongDigest},
      {"complete but never committed", "/obj", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto part = PartFileWriter::create(target);
      ASSERT_TRUE(part);
      (void)download_to_writer(client, server.url(c.path), *part, 10'000, {}, {});
      EXPECT_TRUE(std::filesystem::exists(part->part_path()));
      if (c.commit_error) {
        auto committed = part->commit(c.check);
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().kind, *c.commit_error);
        EXPECT_FALSE(std::filesystem::exists(part->part_path()));
      }
    }
    // The previous contents of the target survive every failure.
    EXPECT_EQ(testing::read_text(target), "the old file");
    EXPECT_FALSE(std::filesystem::exists(dir / "obj.bin.part"));
  }
}

// Small writes go through the buffer and a 200,000-byte write goes past it, yet after finish the
// file must hold all of them in the order written.
TEST(FileWriter, SmallAndLargeWritesLandInOrder) {
  testing::TempDir dir;
  auto file = FileWriter::create(dir / "f.part");
  ASSERT_TRUE(file);
  std::string expected;
  for (int i = 0; i < 1000; ++i) {  // small pieces collect in the buffer
    const std::string piece(37, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(file->write(piece));
    expected += piece;
  }
  const std::string big(200'000, 'Z');  // larger than the buffer: written through
  ASSERT_TRUE(file->write(big));
  expected += big;
  ASSERT_TRUE(file->write("tail"));
  expected += "tail";
  ASSERT_TRUE(file->finish());
  EXPECT_EQ(testing::read_text(dir / "f.part"), expected);

  // Creating a file inside a missing folder fails with the path, ": ", and the ENOENT message.
  auto missing = FileWriter::create(dir / "no-such-folder" / "f");
  ASSERT_FALSE(missing);
  // The failure names the file.
  EXPECT_EQ(missing.error(), (dir / "no-such-folder" / "f").string() + ": " +
                                 std::error_code(ENOENT, std::generic_category()).message());
}

// With a limit of 5, "abc" makes 3 bytes and "def" would make 6, so "def" is refused whole and
// none of it reaches the inner writer. "de" then brings the total to exactly 5, and the hash
// covers only the accepted bytes.
TEST(CappedHashingWriter, RefusesWholeChunksBeyondItsLimit) {
  StringWriter inner;
  CappedHashingWriter w(inner, 5);
  ASSERT_TRUE(w.write("abc"));
  auto over = w.write("def");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), DOWNLOAD_TOO_LARGE);
  EXPECT_TRUE(w.refused());
  ASSERT_TRUE(w.write("de"));  // exactly up to the limit
  EXPECT_EQ(inner.data, "abcde");
  EXPECT_EQ(w.written(), 5u);
  EXPECT_EQ(w.finish_sha256_hex(), core::sha256_hex("abcde"));

  FullDiskWriter full;
  CappedHashingWriter failing(full, 100);
  // An inner writer failure is passed through unchanged: it is not a refusal, written stays 0 and
  // the hash is that of the empty string.
  EXPECT_EQ(failing.write("x").error(), "No space left on device");
  EXPECT_FALSE(failing.refused());
  EXPECT_EQ(failing.written(), 0u);
  EXPECT_EQ(failing.finish_sha256_hex(), core::sha256_hex(""));
}

// Exactly 1 MiB passes while one byte more fails, as does an endless body. A body that is not
// valid UTF-8 is refused, and 2 MiB of gzip-decoded text fails a 1 MiB limit but passes a 2 MiB
// one.
TEST(HttpGetText, LimitAndEncodingRules) {
  LoopbackServer server;
  const std::string mib(1 << 20, 'm');
  server.serve("/exact", mib, "application/json");
  server.serve("/over", mib + "m", "application/json");
  server.serve("/latin1", "caf\xe9", "text/plain");
  server.serve_gzip("/packed", std::string(2 << 20, 'g'));
  server.serve_endless("/endless");
  const auto client = test_client();

  auto exact = http_get_text(client, server.url("/exact"), 1 << 20, {});
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), mib.size());
  EXPECT_EQ(http_get_text(client, server.url("/over"), 1 << 20, {}).error(), TEXT_TOO_LARGE);
  EXPECT_EQ(http_get_text(client, server.url("/endless"), 1 << 20, {}).error(), TEXT_TOO_LARGE);
  EXPECT_EQ(http_get_text(client, server.url("/latin1"), 100, {}).error(), TEXT_NOT_UTF8);
  // The limit applies to the decoded text, however small the compressed reply.
  EXPECT_EQ(http_get_text(client, server.url("/packed"), 1 << 20, {}).error(), TEXT_TOO_LARGE);
  auto unpacked = http_get_text(client, server.url("/packed"), 2 << 20, {});
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(unpacked->size(), 2u << 20);
  // The largest limit must not overflow anywhere in the size checks.
  auto no_limit = http_get_text(client, server.url("/exact"), UINT64_MAX, {});
  ASSERT_TRUE(no_limit);
}

// A folder standing in for a service answers as a static web server would, with the same
// sentences a player would meet, and lets nothing outside its base be read.
TEST(ServedFolder, AnswersAsAStaticServerWouldAndOnlyBelowItsBase) {
  testing::TempDir folder;
  testing::write_text(folder / "site/latest.json", "{}");
  testing::write_text(folder / "site/objects/a.gz", std::string(3000, 'a'));
  testing::write_text(folder / "secret", "not served");
  auto client = test_client();
  // Addresses under the base URL are answered from the local folder instead of the network.
  client.served_from = ServedFolder{"https://live.example.org/tollen", folder / "site"};

  auto text = http_get_text(client, "https://live.example.org/tollen/latest.json", 100, {});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "{}");
  const auto object = fetch(client, "https://live.example.org/tollen/objects/a.gz", 3000);
  ASSERT_TRUE(object.result) << object.result.error();
  EXPECT_EQ(object.written, std::string(3000, 'a'));
  // A 3000-byte file against a limit of 2999 is too large on both paths.
  EXPECT_EQ(fetch(client, "https://live.example.org/tollen/objects/a.gz", 2999).result.error(),
            DOWNLOAD_TOO_LARGE);
  EXPECT_EQ(http_get_text(client, "https://live.example.org/tollen/objects/a.gz", 2999, {}).error(),
            TEXT_TOO_LARGE);
  // A missing file, a folder, and a path that uses ".." to climb out of the base all get the 404
  // sentence, so the file beside the base stays unread.
  for (const char* missing :
       {"https://live.example.org/tollen/objects/b.gz", "https://live.example.org/tollen/objects",
        "https://live.example.org/tollen/../secret"})
    EXPECT_EQ(fetch(client, missing, 100).result.error(), "The update server answered with an error (404).")
        << missing;
  // A path above the base, a path that only shares the base's leading characters, and a different
  // host all fall outside the base and are refused as not allowed.
  for (const char* outside :
       {"https://live.example.org/secret", "https://live.example.org/tollenx/latest.json",
        "https://other.example.org/tollen/latest.json"})
    EXPECT_EQ(fetch(client, outside, 100).result.error(), ADDRESS_NOT_ALLOWED) << outside;
}

TEST(FractionOfBytes, DividesAsFloats) {
  float got = -1;
  auto sink = [&](float f) { got = f; };
  // A zero total makes the callback receive the done count itself, 5.0, so no division by zero
  // happens.
  fraction_of_bytes(5, 0, sink);
  EXPECT_EQ(got, 5.0f);
  fraction_of_bytes(1, 3, sink);
  EXPECT_EQ(got, 1.0f / 3.0f);
  // Both values convert to the same float, so the fraction comes out at exactly 1.0.
  fraction_of_bytes(UINT64_MAX, UINT64_MAX, sink);
  EXPECT_EQ(got, 1.0f);
}

}  // namespace
}  // namespace loader::net
