// A request a loopback server holds until the test lets it go: `arrived` falls at the first
// one, so a test can act while a request is in flight without sleeping. Keep it in a
// shared_ptr that the handler holds: the server may still answer a dropped request after the
// test's own variables are gone.
//
//   auto gate = std::make_shared<RequestGate>();
//   server.handle("GET", "/slow", [gate](const RecordedRequest&) {
//     gate->hold();
//     return CannedReply{503, {}, {}};
//   });
//   ... gate->arrived.wait(); stop.request_stop(); ...
//   gate->open();
#pragma once

#include <atomic>
#include <latch>

namespace loader::testing {

struct RequestGate {
  std::latch arrived{1};
  std::latch let_go{1};
  std::atomic<bool> seen{false};

  // In the handler: marks the arrival and waits for open().
  void hold() {
    mark();
    let_go.wait();
  }
  // Lets every held request go, and any waiter for the first one (a request never made).
  void open() {
    mark();
    if (!opened.exchange(true)) let_go.count_down();
  }

 private:
  void mark() {
    if (!seen.exchange(true)) arrived.count_down();
  }
  std::atomic<bool> opened{false};
};

}  // namespace loader::testing
