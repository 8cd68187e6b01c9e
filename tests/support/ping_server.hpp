// A loopback TCP server that plays a game server's status ping from a script: it reads the
// request, then sends scripted bytes (with pauses), then closes or holds the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace loader::testing {

struct PingChunk {
  std::string bytes;
  std::chrono::milliseconds pause_before{0};
};

struct PingScript {
  std::vector<PingChunk> chunks;
  bool hold_open = false;  // after the chunks, keep the connection until the client leaves
  bool read_request = true;
};

class PingServer {
 public:
  explicit PingServer(PingScript script);
  ~PingServer();
  PingServer(const PingServer&) = delete;
  PingServer& operator=(const PingServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address() const;  // "127.0.0.1:PORT"
  int connections() const { return connections_.load(); }
  std::string last_request() const;
  // Blocks until the server has read a whole request; false when none comes for a minute.
  bool wait_for_request() const;

 private:
  void serve();
  void handle(int fd);

  PingScript script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable request_read_;
  std::string last_request_;
  bool any_request_ = false;
  std::thread thread_;
};

// The protocol's variable-length integer.
std::string varint(std::uint32_t value);
// A status reply packet carrying `json`.
std::string status_reply(std::string_view json);
// A script that answers once with `json` and closes.
PingScript answer_with(std::string_view json);
// A loopback port with nothing listening on it.
std::uint16_t closed_port();

}  // namespace loader::testing
