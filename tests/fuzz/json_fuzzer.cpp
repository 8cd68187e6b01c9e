// Feeds arbitrary bytes to the strict JSON reader and to the typed readers of the files the
// launcher keeps (settings, pointers, bundle manifests). Whatever reads must write back and
// read again to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"
#include "store/bundle.hpp"
#include "store/settings.hpp"
#include "store/versions.hpp"

namespace {

template <class T>
void round_trip(std::string_view text) {
  namespace json = loader::core::json;
  auto first = json::read_json<T>(text);
  if (!first) {
    // Every error carries a position inside the text (or just past its end).
    if (first.error().pos.line == 0 || first.error().pos.column == 0) std::abort();
    return;
  }
  auto written = json::write_pretty(*first);
  if (!written) return;  // text that is not valid UTF-8 cannot be written, by design
  auto second = json::read_json<T>(*written);
  if (!second) std::abort();
  if (json::write_pretty(*second) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)loader::core::json::parse(text);
  round_trip<loader::store::Settings>(text);
  round_trip<loader::store::Pointers>(text);
  round_trip<loader::store::Manifest>(text);
  return 0;
}
