// The home scene's switches, which the live release service can turn on and off without a
// new launcher: a thread fetches appearance.json every 15 s for the window's life and hands
// each valid copy to the window over a channel of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/state/channel.hpp"
#include "core/json.hpp"
#include "net/download.hpp"

namespace loader::app {

struct Appearance {
  std::uint32_t schema = 1;
  bool follow_mouse = false;
  bool idle_knight = true;
  bool cursor_sparkle = true;
  friend bool operator==(const Appearance&, const Appearance&) = default;
};
void describe_json(core::json::RecordSpec<Appearance>& spec);

inline constexpr std::uint64_t APPEARANCE_REPLY_LIMIT = 4096;
inline constexpr std::chrono::seconds APPEARANCE_POLL_INTERVAL{15};

// Object or array form; other keys ignored; a repeated key, a wrong type or trailing text
// makes it invalid. The schema is not judged here.
std::expected<Appearance, core::json::JsonError> parse_appearance(std::string_view text);

// "{base}/appearance.json"
std::string appearance_address(std::string_view live_base);

// One attempt: the document when it was fetched, parsed and has schema 1; none otherwise.
std::optional<Appearance> fetch_appearance(const net::DownloadClient& client, std::string_view live_base,
                                           std::stop_token stop);

struct AppearancePoller {
  Sender<Appearance> sender;
  std::function<void()> repaint;  // safe from any thread
  net::DownloadClient client;
  std::string live_base;
  // Waits between attempts (the window's: 15 s of real time, ended early by `stop`).
  std::function<void(std::chrono::seconds)> sleep;
  std::stop_token stop{};
};

// The job's body: attempts at once, then every 15 s after each attempt ends; returns when
// the window's receiving end is gone or `stop` is requested. Failures are silent.
void run_appearance_poller(AppearancePoller poller);

// Takes every waiting copy without blocking; the last one replaces `applied`.
void take_latest_appearance(Receiver<Appearance>& receiver, Appearance& applied);

}  // namespace loader::app
