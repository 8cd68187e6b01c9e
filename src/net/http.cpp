#include "net/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "core/c_callback.hpp"
#include "core/version.hpp"
#include "platform/shared_library.hpp"

namespace loader::net {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl, opened on first use (see platform/shared_library.hpp).
#define LOADER_CURL_FUNCTIONS(X, P) \
  X(P, global_init)                 \
  X(P, share_init)                  \
  X(P, share_setopt)                \
  X(P, share_cleanup)               \
  X(P, easy_init)                   \
  X(P, easy_cleanup)                \
  X(P, easy_reset)                  \
  X(P, easy_setopt)                 \
  X(P, easy_strerror)               \
  X(P, multi_init)                  \
  X(P, multi_cleanup)               \
  X(P, multi_add_handle)            \
  X(P, multi_remove_handle)         \
  X(P, multi_perform)               \
  X(P, multi_info_read)             \
  X(P, multi_poll)                  \
  X(P, multi_wakeup)                \
  X(P, slist_append)                \
  X(P, slist_free_all)

// `error` is also set when the library loads but cannot be initialised.
LOADER_FUNCTION_TABLE(CurlApi, LOADER_CURL_FUNCTIONS, curl_);

const CurlApi& load_curl() {
  static const CurlApi api = [] {
    auto loaded = platform::load_function_table<CurlApi>("libcurl.so.4");
    if (loaded.error.empty() && loaded.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      loaded.error = "libcurl could not be initialised";
    return loaded;
  }();
  return api;
}

// Every handle comes from a loaded library, so whatever holds one may call through this.
const CurlApi& curl() {
  return load_curl();
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<std::uint64_t> parse_length(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

}  // namespace

// The pool: libcurl 7.88's shared connection cache is not safe while transfers run in several
// threads at once (a known libcurl bug), so only the name cache and TLS sessions are shared
// through the share object; connections stay with idle easy handles, each lent to one transfer
// at a time and given back when the transfer ended well.
struct HttpAgent::Shared {
  static constexpr std::size_t MAX_IDLE_HANDLES = 16;

  // An easy handle and the multi handle it runs in: the multi keeps the connections between
  // transfers, and its poll can be woken from another thread when a transfer is cancelled.
  struct Lent {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
  };

  HttpAgentConfig config;
  CURLSH* share = nullptr;
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  mutable std::mutex idle_mu;
  mutable std::vector<Lent> idle;

  explicit Shared(HttpAgentConfig c) : config(std::move(c)) {
    if (!load_curl().error.empty()) return;
    share = curl().share_init();
    if (share == nullptr) return;
    curl().share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl().share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl().share_setopt(share, CURLSHOPT_USERDATA, this);
    curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() {
    for (Lent& lent : idle) drop(lent);
    if (share != nullptr) curl().share_cleanup(share);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  static void drop(Lent& lent) {
    if (lent.easy != nullptr) curl().easy_cleanup(lent.easy);
    if (lent.multi != nullptr) curl().multi_cleanup(lent.multi);
    lent = {};
  }

  Lent take() const {
    {
      std::lock_guard lock(idle_mu);
      if (!idle.empty()) {
        Lent lent = idle.back();
        idle.pop_back();
        return lent;
      }
    }
    if (!load_curl().error.empty()) return {};
    Lent lent{curl().easy_init(), curl().multi_init()};
    if (lent.easy == nullptr || lent.multi == nullptr) {
      drop(lent);
      return lent;
    }
    if (share != nullptr) curl().easy_setopt(lent.easy, CURLOPT_SHARE, share);
    return lent;
  }

  // Options go back to their defaults; live connections, the share and the caches stay.
  void give_back(Lent lent) const {
    curl().easy_reset(lent.easy);
    std::unique_lock lock(idle_mu);
    if (idle.size() < MAX_IDLE_HANDLES) {
      idle.push_back(lent);
      return;
    }
    lock.unlock();
    drop(lent);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  }
};

const HttpAgentConfig& HttpAgent::config() const {
  return shared_->config;
}

HttpAgent build_http_agent(HttpAgentConfig config) {
  return HttpAgent(std::make_shared<const HttpAgent::Shared>(std::move(config)));
}

HttpAgent build_http_agent(bool follow_redirects, const AgentOptions& options) {
  HttpAgentConfig config;
  config.user_agent = fmt::format("revovavoviv-loader/{}", core::LOADER_VERSION);
  config.timeouts = options.timeouts;
  config.trust = options.trust;
  if (follow_redirects) {
    config.max_redirects = 5;
    config.https_only = true;
    config.proxy = ProxyRule::FromEnvironment;
  } else {
    config.max_redirects = 0;
    config.https_only = false;
    config.proxy = ProxyRule::None;
  }
  return build_http_agent(std::move(config));
}

bool is_allowed_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c == '\0') return false;  // strchr would find the terminator
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::strchr("!#$%&'*+-.^_`|~", c) == nullptr) return false;
  }
  return true;
}

bool is_allowed_header_value(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::optional<std::string_view> HttpReply::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (same_name(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

namespace {

// One transfer's state, seen by libcurl's callbacks.
struct Transfer {
  const HttpAgentConfig& config;
  const HttpRequest& request;
  const ReplyHandlers* handlers;  // null: collect the body

  Transfer(const HttpAgentConfig& c, const HttpRequest& r, const ReplyHandlers* h)
      : config(c), request(r), handlers(h) {}

  HttpReply reply;
  bool head_final = false;  // the final reply's head is complete
  std::uint64_t body_bytes = 0;

  // Waiting for a reply head: from when (none until the request has been sent).
  std::optional<Clock::time_point> head_wait_since;
  // The body's first byte: the whole-body limit runs from here.
  std::optional<Clock::time_point> body_since;
  Clock::time_point last_data{};
  curl_off_t last_dlnow = 0;

  std::optional<HttpFailure> abort_kind;
  std::string abort_text;

  void abort(HttpFailure kind, std::string text) {
    if (abort_kind) return;
    abort_kind = kind;
    abort_text = std::move(text);
  }

  // The head just completed belongs to the final reply: the caller may look at it.
  bool finish_head() {
    head_final = true;
    last_data = Clock::now();
    if (handlers != nullptr && handlers->on_head && !handlers->on_head(reply)) {
      abort(HttpFailure::Stopped, "stopped after the reply head");
      return false;
    }
    return true;
  }

  // libcurl's own rule: with following on, any 3xx reply that names a place (a Location
  // that is not empty) is followed, 304 and the unassigned codes included.
  bool follows(std::uint16_t status) const {
    if (config.max_redirects == 0 || status < 300 || status > 399) return false;
    return std::any_of(reply.headers.begin(), reply.headers.end(),
                       [](const HttpHeader& h) { return same_name(h.name, "Location") && !h.value.empty(); });
  }
};

size_t on_header_lines(Transfer& t, std::string_view line) {
  const size_t n = line.size();
  // Trailers of a chunked body come after the final head: they change nothing.
  if (t.head_final) return n;
  if (line.starts_with("HTTP/")) {
    // A new reply head (the first, a 1xx, or one after a redirect).
    t.reply.headers.clear();
    t.reply.content_length.reset();
    t.reply.status = 0;
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos && line.size() >= sp + 4) {
      std::uint16_t s = 0;
      for (std::size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return n;
        s = static_cast<std::uint16_t>(s * 10 + (line[i] - '0'));
      }
      t.reply.status = s;
    }
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    const auto status = t.reply.status;
    if (status >= 100 && status < 200) return n;  // an interim reply: the real head follows
    if (t.follows(status)) {
      // libcurl goes on to the next address: its connect limit covers the connection, then
      // the head limit starts again when that request goes out.
      t.head_wait_since.reset();
      return n;
    }
    if (!t.finish_head()) return 0;
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    HttpHeader h{std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))};
    if (same_name(h.name, "Content-Length")) t.reply.content_length = parse_length(h.value);
    t.reply.headers.push_back(std::move(h));
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  return core::c_callback<size_t>(
      0, [&] { return on_header_lines(t, std::string_view(data, size * count)); },
      [&](std::string_view what) { t.abort(HttpFailure::NoReply, std::string(what)); });
}

size_t on_body_chunk(Transfer& t, char* data, size_t n) {
  if (!t.head_final && !t.finish_head()) return 0;
  t.last_data = Clock::now();
  if (!t.body_since) t.body_since = t.last_data;
  if (n > t.request.max_body_bytes - t.body_bytes) {
    t.abort(HttpFailure::BodyTooLarge,
            fmt::format("the body is larger than {} bytes", t.request.max_body_bytes));
    return 0;
  }
  t.body_bytes += n;
  std::string_view chunk(data, n);
  if (t.handlers != nullptr) {
    if (t.handlers->on_body && !t.handlers->on_body(chunk)) {
      t.abort(HttpFailure::Stopped, "stopped by the receiver");
      return 0;
    }
  } else {
    t.reply.body.append(chunk);
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  return core::c_callback<size_t>(
      0, [&] { return on_body_chunk(t, data, size * count); },
      [&](std::string_view what) { t.abort(HttpFailure::BodyInterrupted, std::string(what)); });
}

// Elapsed time in milliseconds: limits derived from huge caps do not fit in nanoseconds.
std::chrono::milliseconds since(Clock::time_point start, Clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
}

// Called when a connection is ready and the request is about to go out (every hop).
int on_request_ready(void* user, char*, char*, int, int) noexcept {
  static_cast<Transfer*>(user)->head_wait_since = Clock::now();
  return CURL_PREREQFUNC_OK;
}

int check_progress(Transfer& t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  if (t.request.stop.stop_requested()) {
    t.abort(HttpFailure::Cancelled, "cancelled");
    return 1;
  }
  const auto now = Clock::now();
  const auto& limits = t.config.timeouts;
  if (!t.head_final) {
    // The head limit runs from the end of sending: while the body still goes out, it waits.
    if (t.head_wait_since && ulnow < ultotal) t.head_wait_since = now;
    if (t.head_wait_since && limits.response_head.count() > 0 &&
        since(*t.head_wait_since, now) > limits.response_head) {
      t.abort(HttpFailure::NoReply, fmt::format("no reply head within {} of sending the request",
                                                seconds_text(limits.response_head)));
      return 1;
    }
    return 0;
  }
  if (dlnow != t.last_dlnow) {
    t.last_dlnow = dlnow;
    t.last_data = now;
    if (!t.body_since) t.body_since = now;  // bytes still inside the decoder count too
  }
  if (limits.per_read.count() > 0 && since(t.last_data, now) > limits.per_read) {
    t.abort(HttpFailure::BodyInterrupted,
            fmt::format("no data arrived for {}", seconds_text(limits.per_read)));
    return 1;
  }
  if (t.request.body_limit.count() > 0 && t.body_since && since(*t.body_since, now) > t.request.body_limit) {
    t.abort(HttpFailure::BodyInterrupted,
            fmt::format("the body took longer than {} to arrive", seconds_text(t.request.body_limit)));
    return 1;
  }
  return 0;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  return core::c_callback<int>(
      1, [&] { return check_progress(t, dlnow, ultotal, ulnow); },
      [&](std::string_view what) { t.abort(HttpFailure::BodyInterrupted, std::string(what)); });
}

// One easy handle for one transfer, in its multi handle. A transfer that failed drops its
// handles and with them the connection, so nothing of a broken reply is ever reused.
struct EasyHandle {
  const HttpAgent::Shared& shared;
  HttpAgent::Shared::Lent lent = shared.take();
  curl_slist* headers = nullptr;
  bool added = false;  // to the multi handle
  bool reusable = false;
  explicit EasyHandle(const HttpAgent::Shared& s) : shared(s) {}
  ~EasyHandle() {
    if (added) curl().multi_remove_handle(lent.multi, lent.easy);
    if (lent.easy != nullptr) {
      if (reusable) {
        shared.give_back(lent);
      } else {
        HttpAgent::Shared::drop(lent);
      }
    }
    if (headers != nullptr) curl().slist_free_all(headers);
  }
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
};

// Wakes the transfer's poll when its stop token is requested (from any thread).
struct WakeMulti {
  CURLM* multi;
  void operator()() const noexcept { curl().multi_wakeup(multi); }
};

// Runs the transfer to its end, or until it is cancelled. The poll waits at most a second
// so libcurl's own timers and the progress callback (which keeps the read limits) still run.
CURLcode run_transfer(EasyHandle& handle, Transfer& t) {
  CURLM* multi = handle.lent.multi;
  if (curl().multi_add_handle(multi, handle.lent.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  handle.added = true;
  std::optional<std::stop_callback<WakeMulti>> wake;
  if (t.request.stop.stop_possible()) wake.emplace(t.request.stop, WakeMulti{multi});
  for (;;) {
    int running = 0;
    if (curl().multi_perform(multi, &running) != CURLM_OK) return CURLE_FAILED_INIT;
    int queued = 0;
    while (CURLMsg* msg = curl().multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == handle.lent.easy) return msg->data.result;
    }
    if (t.abort_kind) return CURLE_ABORTED_BY_CALLBACK;
    if (running == 0) return CURLE_RECV_ERROR;  // ended without a result: treat as a broken transfer
    if (t.request.stop.stop_requested()) {
      t.abort(HttpFailure::Cancelled, "cancelled");
      return CURLE_ABORTED_BY_CALLBACK;
    }
    if (curl().multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) return CURLE_FAILED_INIT;
  }
}

bool names_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (same_name(h.name, name)) return true;
  }
  return false;
}

std::expected<HttpReply, HttpError> perform(const HttpAgent& agent, const HttpRequest& request,
                                            const ReplyHandlers* handlers) {
  const HttpAgentConfig& config = agent.config();
  auto refuse = [](std::string text) {
    return std::unexpected(HttpError{HttpFailure::NoReply, std::move(text)});
  };

  // libcurl sends header values as given; a line break in one would split the request.
  std::vector<HttpHeader> headers;
  for (const auto& h : config.default_headers) {
    if (!names_header(request.headers, h.name)) headers.push_back(h);
  }
  headers.insert(headers.end(), request.headers.begin(), request.headers.end());
  for (const auto& h : headers) {
    if (!is_allowed_header_name(h.name))
      return refuse(fmt::format("the header name \"{}\" is not allowed", h.name));
    if (!is_allowed_header_value(h.value)) {
      return refuse(fmt::format("the value of the header \"{}\" holds a control character", h.name));
    }
  }
  if (request.method.empty() || !is_allowed_header_name(request.method)) {
    return refuse("the request method is not allowed");
  }

  if (request.stop.stop_requested()) return std::unexpected(HttpError{HttpFailure::Cancelled, "cancelled"});
  EasyHandle handle(agent.shared());
  if (const std::string& why = load_curl().error; !why.empty())
    return refuse(fmt::format("the HTTP client could not start: {}", why));
  if (handle.lent.easy == nullptr || agent.shared().share == nullptr)
    return refuse("the HTTP client could not start");
  CURL* easy = handle.lent.easy;
  char error_text[CURL_ERROR_SIZE] = {};

  Transfer t(config, request, handlers);

  for (const auto& h : headers) {
    // "Name;" is libcurl's spelling of a header with an empty value ("Name:" would remove it).
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    handle.headers = curl().slist_append(handle.headers, line.c_str());
  }
  if (!names_header(headers, "Expect")) handle.headers = curl().slist_append(handle.headers, "Expect:");

  curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl().easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl().easy_setopt(easy, CURLOPT_BUFFERSIZE, 65536L);
  const char* protocols = config.https_only ? "https" : "http,https";
  curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
  curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (config.max_redirects > 0) {
    curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl().easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(config.max_redirects));
  }
  if (config.proxy == ProxyRule::None) curl().easy_setopt(easy, CURLOPT_PROXY, "");
  curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (config.user_agent && !names_header(headers, "User-Agent")) {
    curl().easy_setopt(easy, CURLOPT_USERAGENT, config.user_agent->c_str());
  }
  if (config.decode_content && !names_header(headers, "Accept-Encoding")) {
    curl().easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // every coding libcurl can decode
  } else {
    curl().easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  curl_blob ca_blob{};
  if (config.trust.ca_pem) {
    ca_blob = {const_cast<char*>(config.trust.ca_pem->data()), config.trust.ca_pem->size(), CURL_BLOB_COPY};
    curl().easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca_blob);
    curl().easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  } else if (config.trust.ca_file) {
    curl().easy_setopt(easy, CURLOPT_CAINFO, config.trust.ca_file->c_str());
    curl().easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  if (config.timeouts.connect.count() > 0) {
    curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.timeouts.connect.count()));
  }
  const auto overall = request.overall_limit.value_or(config.overall_limit);
  if (overall.count() > 0) curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(overall.count()));

  if (request.method == "HEAD") {
    curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    if (request.body) {
      curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl().easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
      curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl().easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    }
    if (request.method != "POST") curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl().easy_setopt(easy, CURLOPT_HTTPHEADER, handle.headers);
  curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl().easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl().easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl().easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_request_ready);
  curl().easy_setopt(easy, CURLOPT_PREREQDATA, &t);
  curl().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl().easy_setopt(easy, CURLOPT_XFERINFODATA, &t);

  const CURLcode rc = run_transfer(handle, t);
  if (t.abort_kind) return std::unexpected(HttpError{*t.abort_kind, std::move(t.abort_text)});
  if (rc != CURLE_OK) {
    std::string text;
    if (error_text[0] != '\0')
      text = error_text;
    else if (rc == CURLE_OUT_OF_MEMORY && !t.head_final)
      // libcurl tells a reply header line past its own limit (100 KB) as memory running out.
      text = "a line of the reply head is longer than the client takes";
    else
      text = curl().easy_strerror(rc);
    return std::unexpected(
        HttpError{t.head_final ? HttpFailure::BodyInterrupted : HttpFailure::NoReply, text});
  }
  if (!t.head_final) {
    // A reply without a body (HEAD, 204, 304): its head is final once the transfer is done.
    if (t.reply.status == 0) return refuse("no reply head arrived");
    if (!t.finish_head()) return std::unexpected(HttpError{*t.abort_kind, std::move(t.abort_text)});
  }
  handle.reusable = true;
  return std::move(t.reply);
}

}  // namespace

std::expected<HttpReply, HttpError> send_request(const HttpAgent& agent, const HttpRequest& request) {
  return perform(agent, request, nullptr);
}

std::expected<HttpReply, HttpError> stream_request(const HttpAgent& agent, const HttpRequest& request,
                                                   const ReplyHandlers& handlers) {
  return perform(agent, request, &handlers);
}

}  // namespace loader::net
