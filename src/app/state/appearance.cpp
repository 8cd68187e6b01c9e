/*
 * Fetches the live appearance document, keeps only a copy that parses and has schema 1, and runs a
 * loop that sends each copy to the window until stopped or until the window's receiver is gone.
 * The window empties its receiver and keeps the newest copy. Every failed step ends as no value.
 */
#include "app/state/appearance.hpp"

#include <fmt/format.h>

namespace loader::app {

void describe_json(core::json::RecordSpec<Appearance>& spec) {
  const core::json::FieldOptions defaulted{.has_default = true};
  spec.name("struct Appearance")
      .field("schema", &Appearance::schema, defaulted)
      .field("follow_mouse", &Appearance::follow_mouse, defaulted)
      .field("idle_knight", &Appearance::idle_knight, defaulted)
      .field("cursor_sparkle", &Appearance::cursor_sparkle, defaulted);
}

std::expected<Appearance, core::json::JsonError> parse_appearance(std::string_view text) {
  return core::json::read_json<Appearance>(text);
}

std::string appearance_address(std::string_view live_base) {
  return fmt::format("{}/appearance.json", live_base);
}

std::optional<Appearance> fetch_appearance(const net::DownloadClient& client, std::string_view live_base,
                                           std::stop_token stop) {
  auto text =
      net::http_get_text(client, appearance_address(live_base), APPEARANCE_REPLY_LIMIT, std::move(stop));
  // A failed transfer ends this attempt with no value.
  if (!text) return std::nullopt;
  auto appearance = parse_appearance(*text);
  // Parsing does not judge the schema, so a document with schema 2 parses but is dropped here.
  if (!appearance || appearance->schema != 1) return std::nullopt;
  return *appearance;
}

void run_appearance_poller(AppearancePoller poller) {
  while (!poller.stop.stop_requested()) {
    if (auto appearance = fetch_appearance(poller.client, poller.live_base, poller.stop)) {
      // A failed send means the receiver was closed, so the thread ends instead of fetching for
      // nobody.
      if (!poller.sender.send(*appearance)) return;
      if (poller.repaint) poller.repaint();
    }
    // Checked again after the attempt, so a stop asked during the fetch does not wait out another
    // 15 s sleep.
    if (poller.stop.stop_requested()) return;
    poller.sleep(APPEARANCE_POLL_INTERVAL);
  }
}

void take_latest_appearance(Receiver<Appearance>& receiver, Appearance& applied) {
  while (auto next = receiver.try_receive()) applied = *next;
}

}  // namespace loader::app
