#include "support/ping_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace loader::testing {

namespace {

int listen_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)
    throw std::runtime_error("cannot listen on loopback");
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  port = ntohs(addr.sin_port);
  return fd;
}

// Waits up to `ms` for the descriptor; false on time-out.
bool ready(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, ms) > 0;
}

}  // namespace

std::string varint(std::uint32_t value) {
  std::string out;
  do {
    auto byte = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
    if (value) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value);
  return out;
}

std::string status_reply(std::string_view json) {
  std::string body(1, '\0');
  body += varint(static_cast<std::uint32_t>(json.size()));
  body += json;
  std::string packet = varint(static_cast<std::uint32_t>(body.size()));
  packet += body;
  return packet;
}

PingScript answer_with(std::string_view json) {
  return PingScript{{{status_reply(json), {}}}};
}

std::uint16_t closed_port() {
  std::uint16_t port = 0;
  int fd = listen_loopback(port);
  ::close(fd);
  return port;
}

PingServer::PingServer(PingScript script) : script_(std::move(script)) {
  listener_ = listen_loopback(port_);
  thread_ = std::thread([this] { serve(); });
}

PingServer::~PingServer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string PingServer::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string PingServer::last_request() const {
  std::lock_guard lock(mutex_);
  return last_request_;
}

bool PingServer::wait_for_request() const {
  std::unique_lock lock(mutex_);
  return request_read_.wait_for(lock, std::chrono::minutes(1), [this] { return any_request_; });
}

void PingServer::serve() {
  while (!stop_) {
    if (!ready(listener_, POLLIN, 50)) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    handle(fd);
    ::close(fd);
  }
}

void PingServer::handle(int fd) {
  std::string request;
  if (script_.read_request) {
    // The request is a length-prefixed handshake followed by the two bytes 01 00.
    for (int waited = 0; waited < 2000 && !stop_;) {
      if (!ready(fd, POLLIN, 20)) {
        waited += 20;
        continue;
      }
      char buf[512];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
      if (!request.empty() && static_cast<unsigned char>(request[0]) < 0x80 &&
          request.size() >= 1u + static_cast<unsigned char>(request[0]) + 2)
        break;
      if (request.size() >= 3 && static_cast<unsigned char>(request[0]) >= 0x80) {
        std::size_t length = (static_cast<unsigned char>(request[0]) & 0x7F) |
                             (static_cast<std::size_t>(static_cast<unsigned char>(request[1])) << 7);
        if (request.size() >= 2 + length + 2) break;
      }
    }
    std::lock_guard lock(mutex_);
    last_request_ = request;
    any_request_ = true;
    request_read_.notify_all();
  }
  for (const auto& chunk : script_.chunks) {
    auto until = std::chrono::steady_clock::now() + chunk.pause_before;
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (stop_) return;
    std::size_t sent = 0;
    while (sent < chunk.bytes.size()) {
      ssize_t n = ::send(fd, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the client has gone
      sent += static_cast<std::size_t>(n);
    }
  }
  if (script_.hold_open) {
    char buf[256];
    while (!stop_) {
      if (!ready(fd, POLLIN, 20)) continue;
      if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
  }
}

}  // namespace loader::testing
