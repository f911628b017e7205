/*
 * Reads channel ids from command arguments and turns each send into one frame pushed to the page's
 * stream. A send holds the stream only for the length of the call; it returns false when the
 * stream is gone, else whatever the push for this page's serial reports.
 */
#include "src/shell/channel.h"

#include <charconv>

#include "src/shell/json_text.h"
#include "src/shell/page_stream.h"

namespace velto::shell {

std::optional<std::uint32_t> parse_channel_id(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (!std::string_view{text}.starts_with(k_channel_prefix)) return std::nullopt;
  const char* first = text.data() + k_channel_prefix.size();
  const char* last = text.data() + text.size();
  std::uint32_t id = 0;
  auto [end, error] = std::from_chars(first, last, id);
  // The whole remainder must be a decimal number that fits 32 bits: "__CHANNEL__:7" gives 7, while
  // "__CHANNEL__:", "__CHANNEL__:7x" and "__CHANNEL__:4294967296" give none.
  if (error != std::errc{} || end != last || first == last) return std::nullopt;
  return id;
}

bool Channel::send_json(const nlohmann::json& value) const {
  return send_json_text(json_text(value));
}

bool Channel::send_json_text(std::string_view json) const {
  auto stream = m_stream.lock();
  if (!stream) return false;
  auto bytes = std::span{reinterpret_cast<const std::uint8_t*>(json.data()), json.size()};
  return stream->push(m_page_serial, encode_channel_frame(FrameKind::channel_json, m_id, bytes));
}

bool Channel::send_bytes(std::span<const std::uint8_t> bytes) const {
  auto stream = m_stream.lock();
  if (!stream) return false;
  return stream->push(m_page_serial, encode_channel_frame(FrameKind::channel_bytes, m_id, bytes));
}

// The end is a frame of its own with an empty payload, pushed the same way as data.
bool Channel::end() const {
  auto stream = m_stream.lock();
  if (!stream) return false;
  return stream->push(m_page_serial, encode_channel_frame(FrameKind::channel_end, m_id, {}));
}

}  // namespace velto::shell
