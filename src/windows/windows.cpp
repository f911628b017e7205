#include "src/windows/windows.h"

#include <algorithm>

namespace velto {

bool has_window(Windows& windows, std::string_view label) {
  const auto labels = windows.labels();
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

void emit_to_last_active(Windows& windows, std::string_view event, const nlohmann::ordered_json& payload) {
  if (const auto last = windows.last_active_window(); last && has_window(windows, *last)) {
    (void)windows.emit_to(*last, event, payload);
    return;
  }
  windows.emit_to_all(event, payload);
}

}  // namespace velto
