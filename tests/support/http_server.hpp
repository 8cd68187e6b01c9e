// Loopback HTTP and HTTPS servers for tests (cpp-httplib on 127.0.0.1, port 0).
//
//   LoopbackServer http;                       // plain
//   LoopbackServer https(Tls::On);             // certificate for 127.0.0.1 and localhost,
//   agent_config.trust.ca_pem = https.ca_pem();  // signed by a CA made when the test runs
//   https.serve("/a.zip", bytes);
//   https.serve_redirect("/old", http.url("/a.zip"));
//   ... https.url("/a.zip") ...
//
// Every test program links these (loader_test_http, through loader_test_support).
// Every server clears the *_proxy variables when it starts, so no test request leaves the
// machine through a proxy. Routes may be added or replaced while the server runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace loader::testing {

// Unsets http_proxy, https_proxy, all_proxy, no_proxy and their capitalised forms.
void clear_proxy_environment();

// A gzip stream (one member, level 6) of the bytes.
std::string gzip_compress(std::string_view data);

// The test CA (PEM), made once per process; every TLS server's certificate chains to it.
const std::string& test_ca_pem();

enum class Tls { Off, On };

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // as sent, without the "?"
  // Names lower-cased. cpp-httplib's parser drops a header whose value is empty; a test that
  // must see the request exactly as sent reads it from a raw socket instead.
  std::multimap<std::string, std::string> headers;
  std::string body;
  int remote_port = 0;
};

// What a custom handler answers. Headers are sent as given (after the status line).
struct CannedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/octet-stream";
};
using Handler = std::function<CannedReply(const RecordedRequest&)>;

class LoopbackServer {
 public:
  explicit LoopbackServer(Tls tls = Tls::Off);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;
  bool tls() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing "/".
  std::string base_url() const;
  std::string url(std::string_view path) const;  // path starts with "/"
  const std::string& ca_pem() const { return test_ca_pem(); }

  // Routes answer GET (and HEAD); handle() takes any method. A path is matched exactly
  // (the query is ignored); unknown paths get 404.
  void serve(const std::string& path, std::string body,
             std::string content_type = "application/octet-stream");
  void serve_status(const std::string& path, int status, std::string body = {});
  // A redirect (302 unless given) with this Location (absolute or relative).
  void serve_redirect(const std::string& path, std::string location, int status = 302);
  // A reply whose body is compressed with gzip (Content-Encoding: gzip).
  void serve_gzip(const std::string& path, std::string body, std::string content_type = "text/plain");
  // A chunked body sent in pieces, with a pause before each piece after the first.
  void serve_chunked(const std::string& path, std::string body, std::size_t piece,
                     std::chrono::milliseconds pause = {});
  // A body of `size` bytes of a fixed pattern (pattern_byte(i)), with Content-Length, made
  // as it is sent: for bodies far larger than memory.
  void serve_generated(const std::string& path, std::uint64_t size);
  // A chunked body that never ends (until the client goes away or the server stops).
  void serve_endless(const std::string& path);
  // The bytes of a file on disk, read as they are sent (for bodies kept out of memory).
  void serve_file(const std::string& path, const std::filesystem::path& file);
  // States `stated_length` but sends only `body`, then closes the connection.
  void serve_lying_length(const std::string& path, std::string body, std::uint64_t stated_length);
  // Waits before sending the reply head (up to `stall`, or until the server stops).
  void serve_head_stall(const std::string& path, std::chrono::milliseconds stall, std::string body = "late");
  // Sends the head (Content-Length of the full body) and the first `sent` bytes, then waits
  // `stall` before the rest.
  void serve_body_stall(const std::string& path, std::string body, std::size_t sent,
                        std::chrono::milliseconds stall);
  void handle(const std::string& method, const std::string& path, Handler handler);
  void remove(const std::string& path);

  // Requests seen so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count(std::string_view path) const;
  // Blocks until `count` requests for `path` (any path when empty) have arrived; false only
  // when none come for a minute, so a broken client fails the test instead of hanging it.
  bool wait_for_requests(std::string_view path, std::size_t count = 1) const;
  // How many head or body stalls waited out their whole length. A test that stops a stalled
  // transfer checks this is 0: the stop ended the transfer, not the stall.
  std::size_t stalls_run_out() const;
  // Distinct client connections seen, and the most requests in progress at one time (each
  // connection carries one request at a time, so this is the most connections in use).
  std::size_t connections_seen() const;
  std::size_t max_concurrent() const;
  // How many requests one connection may carry before the server closes it (5 unless set;
  // call before the first request).
  void set_keep_alive_requests(std::size_t count);

  static std::uint8_t pattern_byte(std::uint64_t index) {
    return static_cast<std::uint8_t>((index * 131 + (index >> 16)) & 0xff);
  }

  // The server's insides, opaque outside its own source.
  struct State;
  State& state() const { return *state_; }

 private:
  std::shared_ptr<State> state_;
};

// The release service of the live sync, served over HTTPS from a LoopbackServer, with knobs
// for the faults a hostile or broken service shows. Paths follow the service's layout:
//   /latest.json, /releases/{build}/launcher.zip, /releases/{build}/game.zip,
//   /releases/{build}/game-files.json, /objects/{sha256}.gz, /appearance.json
class FakeLiveService {
 public:
  FakeLiveService();
  ~FakeLiveService();

  LoopbackServer& server();
  // The service's base address (https, no trailing "/").
  std::string base_url() const;
  const std::string& ca_pem() const { return test_ca_pem(); }

  struct Release {
    std::string build = "20260101120000-0123456789abcdef";
    std::string version = "1.0.0";
    std::string launcher_zip;              // bytes of the launcher archive
    std::string game_zip;                  // bytes of the game archive
    std::string launcher_sha256;           // of the program inside; filled with 64 zeros when empty
    std::optional<std::string> file_list;  // game-files.json, none: no delta update
  };
  // Serves the release's files and a latest.json that names them with their true digests and sizes.
  void publish(const Release& release);
  // Replaces latest.json with exactly these bytes.
  void set_latest_json(std::string text);
  // Stores `content` gzip-compressed under /objects/{sha256 of content}.gz; returns that digest.
  std::string add_object(std::string_view content);
  // Stores raw bytes as an object under a digest of the caller's choosing.
  void set_object_bytes(const std::string& sha256, std::string bytes);
  // Stores every file below `folder` as an object and returns a game-files.json listing
  // them ("/"-joined paths in ascending order, true sizes, packed sizes and modes given).
  std::string add_folder_objects(const std::filesystem::path& folder);
  // Object replies wait (up to 5 s) until this many object requests are in flight at once,
  // then all go on; so a test sees exactly how many downloads a client runs side by side.
  void hold_objects_until(std::size_t in_flight);
  void set_appearance(std::string json);
  // The latest.json that publish() wrote.
  std::string latest_json() const;

  // What a path answers instead of its stored bytes.
  enum class Fault {
    None,
    WrongBytes,      // the stored bytes with their first byte changed (digest mismatch, same size)
    Oversize,        // the stored bytes followed by 4 KiB more (Content-Length tells the truth)
    EndlessBody,     // chunked, never ends
    HeadStall,       // no reply head until the server stops
    BodyStall,       // half the bytes, then silence
    Truncated,       // states the full length, sends half, closes
    RedirectToHttp,  // 302 to the same path on a plain-http server
    RedirectLoop,    // 302 to itself, forever
    Redirect,        // 302 to the same bytes at another https path (allowed)
    Status,          // replies with the fault's status (default 500)
  };
  // Path relative to the base, for example "latest.json" or "releases/{build}/game.zip".
  void set_fault(const std::string& path, Fault fault, int status = 500);
  void clear_faults();

  // Requests the service saw for a path relative to the base.
  std::size_t request_count(std::string_view path) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace loader::testing
