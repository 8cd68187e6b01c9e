/*
 * Pings a game server for its status over one TCP exchange. The address is parsed and resolved
 * first. The code then connects on a non-blocking socket, sends the handshake and the status
 * request, and reads one length-prefixed reply whose JSON gives the description and player counts.
 * Every wait goes through wait_ready under a Deadlines object, which limits each connect, send and
 * receive on its own and all of them together by the overall limit. That overall limit is fixed
 * when the Deadlines object is built, after resolution. The stop token is looked at at least every
 * STOP_LOOK_MS.
 */
#include "game/server_ping.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/json.hpp"
#include "core/text.hpp"
#include "game/realm.hpp"

namespace loader::game {

namespace {

using Clock = std::chrono::steady_clock;
using core::json::Value;

// Writes seven bits per byte, low bits first, and sets the high bit on every byte but the last.
// For example, 300 (0x12C) gives 0xAC then 0x02. Zero still writes the single byte 0x00.
void put_varint(std::vector<std::uint8_t>& out, std::uint32_t value) {
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(byte);
  } while (value != 0);
}

// Owns one descriptor and closes it on destruction unless it is negative; copying is deleted so it
// is closed only once.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// One exchange's clock: each operation has its own limit, and all of them together the
// overall one.
class Deadlines {
 public:
  // The overall deadline is taken once, here, so every later operation shares what is left of it.
  Deadlines(const PingLimits& limits, const core::MonotonicClock& clock, std::stop_token stop)
      : limits_(limits), clock_(clock), overall_(clock() + limits.overall), stop_(std::move(stop)) {}
  const core::MonotonicClock& clock() const { return clock_; }
  bool stopped() const { return stop_.stop_requested(); }
  // Each call starts a fresh per-operation limit from the clock's current reading, capped by the
  // overall deadline. With the defaults, a connect or io limit asked for 8.5 s into the exchange
  // gives min(11.5 s, 10 s), so 1.5 s remain.
  Clock::time_point connect() const { return std::min(clock_() + limits_.connect, overall_); }
  Clock::time_point io() const { return std::min(clock_() + limits_.io, overall_); }

 private:
  PingLimits limits_;
  const core::MonotonicClock& clock_;
  Clock::time_point overall_;
  std::stop_token stop_;
};

// How long one wait for the socket lasts before the stop is looked at again.
constexpr long long STOP_LOOK_MS = 50;

// Waits until the socket is ready for `events`, the deadline passes on the exchange's clock
// or the exchange is stopped.
bool wait_ready(int fd, short events, Clock::time_point deadline, const Deadlines& deadlines) {
  // Each poll lasts at most STOP_LOOK_MS, so a stop is noticed within that time. The remaining
  // time is rounded up so that 0.3 ms left polls for 1 ms instead of passing a zero timeout. A
  // timeout or EINTR goes round the loop, which recomputes what is left.
  for (;;) {
    if (deadlines.stopped()) return false;
    auto now = deadlines.clock()();
    if (now >= deadline) return false;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, STOP_LOOK_MS)));
    if (r < 0 && errno != EINTR) return false;
    if (r > 0) return true;  // errors and hang-ups show in the next call
  }
}

struct Resolved {
  sockaddr_storage addr{};
  socklen_t length = 0;
};

// A numeric IPv4 literal is used directly without a lookup. Names and anything else go through
// getaddrinfo with either address family.
std::optional<Resolved> resolve(const ServerAddress& address) {
  Resolved out;
  in_addr v4{};
  if (::inet_pton(AF_INET, address.host.c_str(), &v4) == 1) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&out.addr);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(address.port);
    sin->sin_addr = v4;
    out.length = sizeof(sockaddr_in);
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string port = std::to_string(address.port);
  if (::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &list) != 0 || !list) return std::nullopt;
  // Only the first answer is tried.
  bool usable = list->ai_addrlen <= sizeof(out.addr);
  // The answer is copied only if it fits in sockaddr_storage; the list is freed on both paths
  // before returning.
  if (usable) {
    std::memcpy(&out.addr, list->ai_addr, list->ai_addrlen);
    out.length = list->ai_addrlen;
  }
  ::freeaddrinfo(list);
  if (!usable) return std::nullopt;
  return out;
}

// The socket is non-blocking, so connect normally reports EINPROGRESS. Completion is awaited as
// writability within the connect deadline, and the result is then read from SO_ERROR, because a
// failed connect also makes the socket writable. A connect that succeeds at once skips both steps.
// The raw descriptor is returned and the caller wraps it in Socket.
std::optional<int> connect_to(const Resolved& target, const Deadlines& deadlines) {
  int fd = ::socket(target.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  auto deadline = deadlines.connect();
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.addr), target.length) != 0) {
    // An interrupted connect goes on in the background, like one in progress.
    if ((errno != EINPROGRESS && errno != EINTR) || !wait_ready(fd, POLLOUT, deadline, deadlines)) {
      ::close(fd);
      return std::nullopt;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      ::close(fd);
      return std::nullopt;
    }
  }
  // Disables Nagle's algorithm so the small request is sent without delay; a failure here is
  // ignored and the exchange goes on.
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Each send waits for writability under a fresh io deadline, and partial sends advance the offset.
// EINTR and EAGAIN retry. MSG_NOSIGNAL makes a closed peer return an error instead of raising
// SIGPIPE.
bool send_all(int fd, const std::vector<std::uint8_t>& bytes, const Deadlines& deadlines) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (!wait_ready(fd, POLLOUT, deadlines.io(), deadlines)) return false;
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return false;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return false;
    }
  }
  return true;
}

// Fills `buffer` exactly; false on end of stream, an error or a limit.
bool receive_exact(int fd, char* buffer, std::size_t size, const Deadlines& deadlines) {
  // Each recv gets its own io limit, so a reply arriving in many small pieces is bounded only by
  // the overall deadline. A zero return means the peer closed the connection before `size` bytes
  // arrived.
  std::size_t got = 0;
  while (got < size) {
    if (!wait_ready(fd, POLLIN, deadlines.io(), deadlines)) return false;
    ssize_t n = ::recv(fd, buffer + got, size - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return false;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return false;
    }
  }
  return true;
}

// At most five bytes; the value keeps its low 32 bits.
std::optional<std::uint32_t> receive_varint(int fd, const Deadlines& deadlines) {
  // Byte i contributes its low seven bits at bit 7*i. For example, 0xAC 0x02 gives 0x2C | 2<<7 =
  // 300. A fifth byte that still has its high bit set is refused.
  std::uint32_t value = 0;
  for (int i = 0; i < 5; ++i) {
    char c = 0;
    if (!receive_exact(fd, &c, 1, deadlines)) return std::nullopt;
    auto byte = static_cast<std::uint8_t>(c);
    value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;  // number too long
}

// A non-negative JSON integer, clamped to 32 bits; anything else counts as none.
std::uint32_t player_count(const Value* v) {
  // Works on the number's source text, so fractions and exponents give 0. Large integers saturate,
  // so "4294967296" gives UINT32_MAX. Checking after every digit keeps `value` at most
  // 4294967295*10+9, far below uint64 overflow.
  if (!v || v->kind != Value::Kind::Number) return 0;
  const std::string& token = v->text;
  if (token.empty() || token.find_first_of(".eE") != std::string::npos) return 0;
  if (token.front() == '-') return 0;  // negative, or "-0", which is 0 anyway
  std::uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<std::uint32_t>(value);
}

// The text of a description value, walked with a stack of its own: a reply nested
// thousands deep must not exhaust the thread's stack.
std::string description_text(const Value& root) {
  // Children are pushed in reverse order, so popping yields them in document order. In an object,
  // "text" is pushed last and is read before "extra". For example,
  // {"text":"A","extra":["B",{"text":"C"}]} gives "ABC". Numbers, booleans, null and other keys
  // add nothing.
  std::string out;
  std::vector<const Value*> pending{&root};
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    switch (v->kind) {
      case Value::Kind::String:
        out += v->text;
        break;
      case Value::Kind::Array:
        for (auto it = v->items.rbegin(); it != v->items.rend(); ++it) pending.push_back(&*it);
        break;
      case Value::Kind::Object:
        if (const Value* extra = v->find("extra")) pending.push_back(extra);
        if (const Value* text = v->find("text")) pending.push_back(text);
        break;
      default:
        break;
    }
  }
  return out;
}

// Decodes the UTF-8 sequence at text[i] (already valid); gives its length and code point.
std::pair<std::size_t, char32_t> next_char(std::string_view text, std::size_t i) {
  // The length comes from the lead byte alone. For example, '§' (C2 A7) has length 2, and
  // (0xC2&0x1F)<<6 | (0xA7&0x3F) gives 0xA7. A sequence that would run past the end yields one
  // byte as U+FFFD.
  auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (i + length > text.size()) return {1, 0xFFFD};
  char32_t cp = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {length, cp};
}

}  // namespace

// The body is packet id 0, a five-byte varint, the host prefixed with its varint length, the port
// in big-endian order and the byte 1. The body is framed with its varint length and followed by a
// second frame of length 1 holding id 0. For host "a.b" the body is 13 bytes, so the output starts
// 0x0D and ends 0x01 0x00.
std::vector<std::uint8_t> status_request(const ServerAddress& address) {
  std::vector<std::uint8_t> body{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  put_varint(body, static_cast<std::uint32_t>(address.host.size()));
  body.insert(body.end(), address.host.begin(), address.host.end());
  body.push_back(static_cast<std::uint8_t>(address.port >> 8));
  body.push_back(static_cast<std::uint8_t>(address.port & 0xFF));
  body.push_back(0x01);
  std::vector<std::uint8_t> out;
  put_varint(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(0x01);
  out.push_back(0x00);
  return out;
}

std::string clean_description(std::string_view raw) {
  // Made valid UTF-8 first, which next_char relies on.
  std::string text = core::lossy_utf8(raw);
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    auto [length, cp] = next_char(text, i);
    std::size_t start = i;
    i += length;
    // A section sign drops itself and the character after it, even across a white space gap,
    // without resetting `gap`.
    if (cp == U'\u00A7') {
      if (i < text.size()) i += next_char(text, i).first;
      continue;
    }
    // Tabs and other C0 and C1 controls are dropped without leaving a gap, so "a\tb" becomes "ab".
    bool control = (cp <= 0x1F && cp != U'\n') || (cp >= 0x7F && cp <= 0x9F);
    if (control) continue;
    if (core::is_unicode_white_space(cp)) {
      // Leading white space sets no gap, and a pending gap is written only before the next kept
      // character. Runs collapse and both ends are trimmed: "  §aHi   §lthere " becomes "Hi
      // there".
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out.append(text, start, length);
  }
  return out;
}

// `out` is reset only after the parse succeeds, so bytes that are not JSON leave it untouched.
// Valid JSON that is not an object still counts as a status, with an empty description and zero
// counts. Counts stay zero when "players" is missing or is not an object.
bool read_status_json(std::string_view json, RealmPing& out) {
  auto root = core::json::parse(json);
  if (!root) return false;
  out.description.clear();
  out.online = out.max = 0;
  if (root->kind != Value::Kind::Object) return true;
  if (const Value* description = root->find("description"))
    out.description = clean_description(description_text(*description));
  if (const Value* players = root->find("players"); players && players->kind == Value::Kind::Object) {
    out.online = player_count(players->find("online"));
    out.max = player_count(players->find("max"));
  }
  return true;
}

// Resolution happens before Deadlines is built, so the name lookup is bounded neither by the
// limits nor by the stop. It is timed in `elapsed`, though, because `start` is taken before it.
std::expected<RealmPing, std::string> ping_server(std::string_view text, std::stop_token stop,
                                                  const PingLimits& limits,
                                                  const core::MonotonicClock& clock) {
  auto address = parse_server_address(text);
  if (!address) return std::unexpected(std::string(NOT_A_SERVER_ADDRESS));
  auto start = clock();
  auto target = resolve(*address);
  if (!target) return std::unexpected(std::string(REALM_NOT_ANSWERING));
  Deadlines deadlines(limits, clock, std::move(stop));
  auto fd = connect_to(*target, deadlines);
  if (!fd) return std::unexpected(std::string(REALM_NOT_ANSWERING));
  Socket socket(*fd);
  // Failures up to and including the send give REALM_NOT_ANSWERING; failures while reading the
  // reply give NOT_A_STATUS.
  if (!send_all(socket.fd(), status_request(*address), deadlines))
    return std::unexpected(std::string(REALM_NOT_ANSWERING));

  auto not_status = [] { return std::unexpected(std::string(NOT_A_STATUS)); };
  auto packet_length = receive_varint(socket.fd(), deadlines);
  // The packet length must lie between 1 and MAX_STATUS_PACKET (524288). The JSON length may not
  // exceed it, so a packet of 10 announcing 12 bytes of JSON is refused.
  if (!packet_length || *packet_length < 1 || *packet_length > MAX_STATUS_PACKET) return not_status();
  auto packet_id = receive_varint(socket.fd(), deadlines);
  if (!packet_id || *packet_id != 0) return not_status();
  auto json_length = receive_varint(socket.fd(), deadlines);
  if (!json_length || *json_length > *packet_length || *json_length > MAX_STATUS_PACKET) return not_status();
  // Checked against the cap above before anything is reserved.
  std::string json(*json_length, '\0');
  if (!receive_exact(socket.fd(), json.data(), json.size(), deadlines)) return not_status();
  RealmPing ping;
  if (!read_status_json(json, ping)) return not_status();
  ping.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock() - start);
  return ping;
}

}  // namespace loader::game
