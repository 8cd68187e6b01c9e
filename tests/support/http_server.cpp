#include "support/http_server.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "core/digest.hpp"

namespace loader::testing {

void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy", "HTTP_PROXY",
                           "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "FTP_PROXY"}) {
    ::unsetenv(name);
  }
}

// ---- test certificates ----

namespace {

struct KeyAndCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

KeyAndCert make_cert(const char* common_name, const KeyAndCert* issuer, long serial) {
  KeyAndCert out;
  out.key = EVP_EC_gen("P-256");
  check(out.key != nullptr, "key");
  out.cert = X509_new();
  X509_set_version(out.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), 7 * 24 * 3600);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  X509* issuer_cert = issuer != nullptr ? issuer->cert : out.cert;
  X509_set_issuer_name(out.cert, X509_get_subject_name(issuer_cert));
  if (issuer == nullptr) {
    add_ext(out.cert, out.cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(out.cert, out.cert, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    add_ext(out.cert, out.cert, NID_subject_key_identifier, "hash");
  } else {
    add_ext(out.cert, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(out.cert, issuer_cert, NID_key_usage, "critical,digitalSignature");
    add_ext(out.cert, issuer_cert, NID_ext_key_usage, "serverAuth");
    add_ext(out.cert, issuer_cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(out.cert, issuer_cert, NID_authority_key_identifier, "keyid");
  }
  check(X509_sign(out.cert, issuer != nullptr ? issuer->key : out.key, EVP_sha256()) > 0, "sign");
  return out;
}

struct TestPki {
  KeyAndCert ca;
  KeyAndCert server;
  std::string ca_pem;
};

// Made once per process and kept for its life (the servers hand the pointers to OpenSSL).
const TestPki& test_pki() {
  static const TestPki* pki = [] {
    auto* p = new TestPki;
    p->ca = make_cert("Loopback Test CA", nullptr, 1);
    p->server = make_cert("127.0.0.1", &p->ca, 2);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, p->ca.cert);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    p->ca_pem.assign(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return p;
  }();
  return *pki;
}

std::string gzip(std::string_view data) {
  z_stream zs{};
  check(deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK, "gzip");
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  check(rc == Z_STREAM_END, "gzip");
  out.resize(zs.total_out);
  return out;
}

std::string to_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// What a handler sees of a request. cpp-httplib adds the socket's addresses to the headers;
// they are not part of the request and are left out.
RecordedRequest recorded(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  r.body = req.body;
  r.remote_port = req.remote_port;
  for (const auto& [k, v] : req.headers) {
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    r.headers.emplace(to_lower(k), v);
  }
  // The query as sent: cpp-httplib's parameters also hold the fields of a form body.
  if (const auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
  return r;
}

}  // namespace

const std::string& test_ca_pem() {
  return test_pki().ca_pem;
}

// ---- server ----

// A reply is in progress while this lives (a streamed body keeps it until its last byte).
using Guard = std::shared_ptr<void>;
using RouteFn = std::function<void(const httplib::Request&, httplib::Response&, const Guard&)>;

struct LoopbackServer::State {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  bool tls = false;
  std::atomic<bool> stopping{false};

  mutable std::mutex mu;
  std::condition_variable wake;
  std::map<std::pair<std::string, std::string>, RouteFn> routes;  // (method or "*", path)
  std::vector<RecordedRequest> seen;
  std::set<int> connections;
  std::size_t active = 0;
  std::size_t max_active = 0;
  std::size_t stalls_run_out = 0;

  // Sleeps up to `d`, less when the server stops. False when stopping.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    wake.wait_for(lock, d, [&] { return stopping.load(); });
    return !stopping.load();
  }

  // A pause standing for a stalled peer; counted when it lasts its whole length.
  bool stall(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    if (wake.wait_for(lock, d, [&] { return stopping.load(); })) return false;
    ++stalls_run_out;
    return true;
  }

  // A later route for a path replaces every earlier one it overlaps ("*" overlaps all methods).
  void add(const std::string& method, const std::string& path, RouteFn fn) {
    std::lock_guard lock(mu);
    std::erase_if(routes, [&](const auto& kv) {
      return kv.first.second == path && (kv.first.first == method || kv.first.first == "*" || method == "*");
    });
    routes[{method, path}] = std::move(fn);
  }

  void dispatch(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r = recorded(req);
    RouteFn fn;
    {
      std::lock_guard lock(mu);
      seen.push_back(r);
      connections.insert(req.remote_port);
      max_active = std::max(max_active, ++active);
      wake.notify_all();
      const std::string m = req.method == "HEAD" ? "GET" : req.method;
      if (auto it = routes.find({m, req.path}); it != routes.end()) {
        fn = it->second;
      } else if (auto any = routes.find({"*", req.path}); any != routes.end()) {
        fn = any->second;
      }
    }
    Guard guard(nullptr, [this](void*) {
      std::lock_guard lock(mu);
      --active;
    });
    if (!fn) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    fn(req, res, guard);
  }
};

namespace {

// A body of `size` bytes with a Content-Length. cpp-httplib sends a provider of length 0
// without any length and then waits for the client to hang up, so the client would wait for
// a body that never ends: an empty body goes out as plain content, which states its 0.
void reply_with_length(httplib::Response& res, std::uint64_t size, const std::string& type,
                       httplib::ContentProvider provider) {
  if (size == 0) {
    res.set_content("", type);
    return;
  }
  res.set_content_provider(static_cast<size_t>(size), type, std::move(provider));
}

// Exactly these bytes with a Content-Length; a length provider keeps the server from
// compressing the body on its own.
void reply_bytes(httplib::Response& res, std::shared_ptr<const std::string> body, const std::string& type,
                 const Guard& guard) {
  reply_with_length(res, body->size(), type,
                    [body, guard](size_t offset, size_t length, httplib::DataSink& sink) {
                      return sink.write(body->data() + offset, std::min<size_t>(length, 64 * 1024));
                    });
}

void reply_lying(httplib::Response& res, std::shared_ptr<const std::string> body, std::uint64_t stated,
                 const Guard& guard) {
  reply_with_length(res, stated, "application/octet-stream",
                    [body, guard](size_t offset, size_t, httplib::DataSink& sink) {
                      if (offset >= body->size()) return false;  // drop the connection
                      return sink.write(body->data() + offset, body->size() - offset);
                    });
}

void reply_body_stall(LoopbackServer::State& st, httplib::Response& res,
                      std::shared_ptr<const std::string> body, std::size_t sent,
                      std::chrono::milliseconds stall, const Guard& guard) {
  reply_with_length(res, body->size(), "application/octet-stream",
                    [&st, body, sent, stall, guard](size_t offset, size_t, httplib::DataSink& sink) {
                      if (offset < sent) return sink.write(body->data() + offset, sent - offset);
                      if (offset == sent && !st.stall(stall)) return false;
                      return sink.write(body->data() + offset, body->size() - offset);
                    });
}

void reply_endless(LoopbackServer::State& st, httplib::Response& res, const Guard& guard) {
  auto block = std::make_shared<std::string>(64 * 1024, 'x');
  res.set_chunked_content_provider("application/octet-stream",
                                   [&st, block, guard](size_t, httplib::DataSink& sink) {
                                     if (st.stopping.load()) return false;
                                     return sink.write(block->data(), block->size());
                                   });
}

void reply_redirect(httplib::Response& res, const std::string& location, int status) {
  res.status = status;
  res.set_header("Location", location);
  res.set_content("", "text/plain");
}

}  // namespace

LoopbackServer::LoopbackServer(Tls tls) : state_(std::make_shared<State>()) {
  clear_proxy_environment();
  auto& st = *state_;
  st.tls = tls == Tls::On;
  if (st.tls) {
    const auto& pki = test_pki();
    st.server = std::make_unique<httplib::SSLServer>(pki.server.cert, pki.server.key);
  } else {
    st.server = std::make_unique<httplib::Server>();
  }
  if (!st.server->is_valid()) throw std::runtime_error("loopback server could not start");
  st.server->new_task_queue = [] { return new httplib::ThreadPool(24); };
  // Replies leave at once, as from a real server: without it, a small reply written in two
  // pieces waits for the peer's delayed acknowledgement.
  st.server->set_tcp_nodelay(true);
  st.server->set_keep_alive_timeout(2);
  st.server->set_read_timeout(10);
  st.server->set_write_timeout(10);
  auto handler = [&st](const httplib::Request& req, httplib::Response& res) { st.dispatch(req, res); };
  st.server->Get(".*", handler);
  st.server->Post(".*", handler);
  st.server->Put(".*", handler);
  st.server->Delete(".*", handler);
  st.server->Patch(".*", handler);
  st.port = st.server->bind_to_any_port("127.0.0.1");
  if (st.port <= 0) throw std::runtime_error("loopback server could not bind");
  st.thread = std::thread([&st] { st.server->listen_after_bind(); });
  // stop() before the loop runs would be lost and the join would never return.
  while (!st.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  auto& st = *state_;
  {
    std::lock_guard lock(st.mu);
    st.stopping = true;
  }
  st.wake.notify_all();
  st.server->stop();
  if (st.thread.joinable()) st.thread.join();
}

std::uint16_t LoopbackServer::port() const {
  return static_cast<std::uint16_t>(state_->port);
}
bool LoopbackServer::tls() const {
  return state_->tls;
}
std::string LoopbackServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", state_->tls ? "https" : "http", state_->port);
}
std::string LoopbackServer::url(std::string_view path) const {
  return base_url() + std::string(path);
}

void LoopbackServer::serve(const std::string& path, std::string body, std::string content_type) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  state_->add("GET", path,
              [shared, content_type](const httplib::Request&, httplib::Response& res, const Guard& g) {
                reply_bytes(res, shared, content_type, g);
              });
}

void LoopbackServer::serve_status(const std::string& path, int status, std::string body) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  state_->add("*", path, [shared, status](const httplib::Request&, httplib::Response& res, const Guard& g) {
    res.status = status;
    if (shared->empty()) {
      res.set_content("", "text/plain");
    } else {
      reply_bytes(res, shared, "text/html", g);
    }
  });
}

void LoopbackServer::serve_redirect(const std::string& path, std::string location, int status) {
  state_->add("*", path, [location, status](const httplib::Request&, httplib::Response& res, const Guard&) {
    reply_redirect(res, location, status);
  });
}

void LoopbackServer::serve_gzip(const std::string& path, std::string body, std::string content_type) {
  auto packed = std::make_shared<const std::string>(gzip(body));
  state_->add("GET", path,
              [packed, content_type](const httplib::Request&, httplib::Response& res, const Guard& g) {
                res.set_header("Content-Encoding", "gzip");
                reply_bytes(res, packed, content_type, g);
              });
}

void LoopbackServer::serve_chunked(const std::string& path, std::string body, std::size_t piece,
                                   std::chrono::milliseconds pause) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  if (piece == 0) piece = 1;
  State* st = state_.get();
  state_->add("GET", path,
              [st, shared, piece, pause](const httplib::Request&, httplib::Response& res, const Guard& g) {
                res.set_chunked_content_provider(
                    "application/octet-stream",
                    [st, shared, piece, pause, g](size_t offset, httplib::DataSink& sink) {
                      if (offset >= shared->size()) {
                        sink.done();
                        return true;
                      }
                      if (offset > 0 && pause.count() > 0 && !st->pause(pause)) return false;
                      const auto n = std::min(piece, shared->size() - offset);
                      return sink.write(shared->data() + offset, n);
                    });
              });
}

namespace {

// The generated pattern repeats every 256 * 64 KiB; two periods let any offset read a whole
// piece without wrapping. Made once, before the first reply needs it.
constexpr std::size_t PATTERN_PERIOD = std::size_t{256} << 16;
const std::string& generated_pattern() {
  static const std::string* pattern = [] {
    auto* p = new std::string(PATTERN_PERIOD * 2, '\0');
    for (std::size_t i = 0; i < p->size(); ++i) (*p)[i] = static_cast<char>(LoopbackServer::pattern_byte(i));
    return p;
  }();
  return *pattern;
}

}  // namespace

void LoopbackServer::serve_generated(const std::string& path, std::uint64_t size) {
  const std::string* pattern = &generated_pattern();
  state_->add("GET", path, [size, pattern](const httplib::Request&, httplib::Response& res, const Guard& g) {
    reply_with_length(res, size, "application/octet-stream",
                      [g, pattern](size_t offset, size_t length, httplib::DataSink& sink) {
                        const std::size_t at = offset % PATTERN_PERIOD;
                        const std::size_t n = std::min<std::size_t>(length, 256 * 1024);
                        return sink.write(pattern->data() + at, n);
                      });
  });
}

void LoopbackServer::set_keep_alive_requests(std::size_t count) {
  state_->server->set_keep_alive_max_count(count);
}

void LoopbackServer::serve_file(const std::string& path, const std::filesystem::path& file) {
  state_->add("GET", path, [file](const httplib::Request&, httplib::Response& res, const Guard& g) {
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || !*in) {
      res.status = 404;
      return;
    }
    reply_with_length(res, size, "application/octet-stream",
                      [g, in](size_t offset, size_t length, httplib::DataSink& sink) {
                        std::string buffer(std::min<size_t>(length, 256 * 1024), '\0');
                        in->seekg(static_cast<std::streamoff>(offset));
                        in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                        const auto got = static_cast<size_t>(in->gcount());
                        return got > 0 && sink.write(buffer.data(), got);
                      });
  });
}

void LoopbackServer::serve_endless(const std::string& path) {
  State* st = state_.get();
  state_->add("GET", path, [st](const httplib::Request&, httplib::Response& res, const Guard& g) {
    reply_endless(*st, res, g);
  });
}

void LoopbackServer::serve_lying_length(const std::string& path, std::string body,
                                        std::uint64_t stated_length) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  state_->add("GET", path,
              [shared, stated_length](const httplib::Request&, httplib::Response& res, const Guard& g) {
                reply_lying(res, shared, stated_length, g);
              });
}

void LoopbackServer::serve_head_stall(const std::string& path, std::chrono::milliseconds stall,
                                      std::string body) {
  State* st = state_.get();
  state_->add("*", path, [st, stall, body](const httplib::Request&, httplib::Response& res, const Guard&) {
    st->stall(stall);
    res.set_content(body, "text/plain");
  });
}

void LoopbackServer::serve_body_stall(const std::string& path, std::string body, std::size_t sent,
                                      std::chrono::milliseconds stall) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  State* st = state_.get();
  sent = std::min(sent, shared->size());
  state_->add("GET", path,
              [st, shared, sent, stall](const httplib::Request&, httplib::Response& res, const Guard& g) {
                reply_body_stall(*st, res, shared, sent, stall, g);
              });
}

void LoopbackServer::handle(const std::string& method, const std::string& path, Handler handler) {
  state_->add(method, path, [handler](const httplib::Request& req, httplib::Response& res, const Guard& g) {
    CannedReply reply = handler(recorded(req));
    res.status = reply.status;
    // A Content-Type among the headers is the one sent (the body's own setting would replace it).
    std::string type = reply.content_type;
    for (const auto& [k, v] : reply.headers) {
      if (to_lower(k) == "content-type") {
        type = v;
      } else {
        res.set_header(k, v);
      }
    }
    reply_bytes(res, std::make_shared<const std::string>(std::move(reply.body)), type, g);
  });
}

void LoopbackServer::remove(const std::string& path) {
  std::lock_guard lock(state_->mu);
  std::erase_if(state_->routes, [&](const auto& kv) { return kv.first.second == path; });
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->seen;
}

std::size_t LoopbackServer::request_count(std::string_view path) const {
  std::lock_guard lock(state_->mu);
  std::size_t n = 0;
  for (const auto& r : state_->seen) n += r.path == path ? 1 : 0;
  return n;
}

bool LoopbackServer::wait_for_requests(std::string_view path, std::size_t count) const {
  auto& st = *state_;
  std::unique_lock lock(st.mu);
  return st.wake.wait_for(lock, std::chrono::minutes(1), [&] {
    return std::ranges::count_if(st.seen, [&](const auto& r) { return path.empty() || r.path == path; }) >=
           static_cast<std::ptrdiff_t>(count);
  });
}

std::size_t LoopbackServer::stalls_run_out() const {
  std::lock_guard lock(state_->mu);
  return state_->stalls_run_out;
}

std::size_t LoopbackServer::connections_seen() const {
  std::lock_guard lock(state_->mu);
  return state_->connections.size();
}

std::size_t LoopbackServer::max_concurrent() const {
  std::lock_guard lock(state_->mu);
  return state_->max_active;
}

std::string gzip_compress(std::string_view data) {
  return gzip(data);
}

// ---- fake live release service ----

struct FakeLiveService::Impl {
  std::unique_ptr<LoopbackServer> server;
  std::unique_ptr<LoopbackServer> plain;
  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<const std::string>> files;  // path relative to the base
  std::map<std::string, std::pair<Fault, int>> faults;
  std::set<std::string> routed;
  std::string latest;
  // hold_objects_until
  std::condition_variable gate_cv;
  std::size_t gate = 0;
  std::size_t gate_waiting = 0;
  bool gate_open = false;

  void wait_at_gate() {
    std::unique_lock lock(mu);
    if (gate == 0 || gate_open) return;
    if (++gate_waiting >= gate) {
      gate_open = true;
      gate_cv.notify_all();
      return;
    }
    gate_cv.wait_for(lock, std::chrono::seconds(5), [&] { return gate_open; });
  }

  void put(const std::string& rel, std::string bytes) {
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    bool fresh = false;
    {
      std::lock_guard lock(mu);
      files[rel] = shared;
      fresh = routed.insert(rel).second;
    }
    plain->serve("/" + rel, *shared);
    if (fresh) route(rel);
  }

  void route(const std::string& rel) {
    LoopbackServer::State& st = server->state();
    st.add("GET", "/moved/" + rel,
           [this, rel](const httplib::Request&, httplib::Response& res, const Guard& g) {
             std::shared_ptr<const std::string> body;
             {
               std::lock_guard lock(mu);
               body = files[rel];
             }
             reply_bytes(res, body, "application/octet-stream", g);
           });
    st.add(
        "GET", "/" + rel, [this, rel, &st](const httplib::Request&, httplib::Response& res, const Guard& g) {
          std::shared_ptr<const std::string> body;
          std::pair<Fault, int> fault{Fault::None, 0};
          {
            std::lock_guard lock(mu);
            body = files[rel];
            if (auto it = faults.find(rel); it != faults.end()) fault = it->second;
          }
          const std::string type = rel.ends_with(".json") ? "application/json" : "application/octet-stream";
          if (rel.starts_with("objects/")) wait_at_gate();
          switch (fault.first) {
            case Fault::None:
              return reply_bytes(res, body, type, g);
            case Fault::WrongBytes: {
              auto changed = std::make_shared<std::string>(*body);
              if (!changed->empty()) (*changed)[0] = static_cast<char>((*changed)[0] ^ 0x5a);
              return reply_bytes(res, changed, type, g);
            }
            case Fault::Oversize:
              return reply_bytes(res, std::make_shared<const std::string>(*body + std::string(4096, 'z')),
                                 type, g);
            case Fault::EndlessBody:
              return reply_endless(st, res, g);
            case Fault::HeadStall:
              st.stall(std::chrono::hours(1));
              res.status = 503;
              return;
            case Fault::BodyStall:
              return reply_body_stall(st, res, body, body->size() / 2, std::chrono::hours(1), g);
            case Fault::Truncated:
              return reply_lying(res, std::make_shared<const std::string>(body->substr(0, body->size() / 2)),
                                 body->size(), g);
            case Fault::RedirectToHttp:
              return reply_redirect(res, plain->url("/" + rel), 302);
            case Fault::RedirectLoop:
              return reply_redirect(res, "/" + rel, 302);
            case Fault::Redirect:
              return reply_redirect(res, "/moved/" + rel, 302);
            case Fault::Status:
              res.status = fault.second;
              res.set_content("<html><body>error</body></html>", "text/html");
              return;
          }
        });
  }
};

FakeLiveService::FakeLiveService() : impl_(std::make_shared<Impl>()) {
  impl_->server = std::make_unique<LoopbackServer>(Tls::On);
  impl_->plain = std::make_unique<LoopbackServer>(Tls::Off);
}

FakeLiveService::~FakeLiveService() {
  // Servers stop before the state their handlers read goes away.
  impl_->server.reset();
  impl_->plain.reset();
}

LoopbackServer& FakeLiveService::server() {
  return *impl_->server;
}
std::string FakeLiveService::base_url() const {
  return impl_->server->base_url();
}

void FakeLiveService::publish(const Release& release) {
  const std::string dir = "releases/" + release.build + "/";
  auto artifact = [](const std::string& path, const std::string& bytes) {
    return fmt::format(R"({{"path":"{}","sha256":"{}","size":{}}})", path, core::sha256_hex(bytes),
                       bytes.size());
  };
  impl_->put(dir + "launcher.zip", release.launcher_zip);
  impl_->put(dir + "game.zip", release.game_zip);
  std::string files;
  if (release.file_list) {
    impl_->put(dir + "game-files.json", *release.file_list);
    files = fmt::format(R"(,"files":{})", artifact(dir + "game-files.json", *release.file_list));
  }
  const std::string launcher_sha =
      release.launcher_sha256.empty() ? std::string(64, '0') : release.launcher_sha256;
  set_latest_json(fmt::format(
      R"({{"schema":1,"build":"{}","version":"{}","launcher":{},"game":{},"launcher_sha256":"{}"{}}})",
      release.build, release.version, artifact(dir + "launcher.zip", release.launcher_zip),
      artifact(dir + "game.zip", release.game_zip), launcher_sha, files));
}

void FakeLiveService::set_latest_json(std::string text) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->latest = text;
  }
  impl_->put("latest.json", std::move(text));
}

std::string FakeLiveService::latest_json() const {
  std::lock_guard lock(impl_->mu);
  return impl_->latest;
}

std::string FakeLiveService::add_object(std::string_view content) {
  std::string digest = core::sha256_hex(content);
  impl_->put("objects/" + digest + ".gz", gzip(content));
  return digest;
}

void FakeLiveService::set_object_bytes(const std::string& sha256, std::string bytes) {
  impl_->put("objects/" + sha256 + ".gz", std::move(bytes));
}

std::string FakeLiveService::add_folder_objects(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.is_regular_file())
      files.emplace_back(e.path().lexically_relative(folder).generic_string(), e.path());
  }
  std::sort(files.begin(), files.end());
  std::string entries;
  for (const auto& [rel, path] : files) {
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string packed = gzip(content);
    const std::string digest = core::sha256_hex(content);
    if (!entries.empty()) entries += ",";
    // As the release recipe writes it: the permission bits in octal.
    const auto mode = static_cast<unsigned>(std::filesystem::status(path).permissions());
    entries += fmt::format(R"({{"path":"{}","sha256":"{}","size":{},"packed":{},"mode":"{:o}"}})", rel,
                           digest, content.size(), packed.size(), mode);
    impl_->put("objects/" + digest + ".gz", std::move(packed));
  }
  return fmt::format(R"({{"schema":1,"files":[{}]}})", entries);
}

void FakeLiveService::hold_objects_until(std::size_t in_flight) {
  std::lock_guard lock(impl_->mu);
  impl_->gate = in_flight;
  impl_->gate_waiting = 0;
  impl_->gate_open = false;
}

void FakeLiveService::set_appearance(std::string json) {
  impl_->put("appearance.json", std::move(json));
}

void FakeLiveService::set_fault(const std::string& path, Fault fault, int status) {
  std::lock_guard lock(impl_->mu);
  impl_->faults[path] = {fault, status};
}

void FakeLiveService::clear_faults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}

std::size_t FakeLiveService::request_count(std::string_view path) const {
  return impl_->server->request_count("/" + std::string(path));
}

}  // namespace loader::testing
