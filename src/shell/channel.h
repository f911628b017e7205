// A channel that a page passed to a command: the command streams JSON values or raw bytes back to it, in
// order.
//
// Any thread may send. A channel keeps no window alive: once its window is gone, or its page has been
// replaced by another load, sending reports false and does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>

namespace velto::shell {

class PageStream;

// The text a page passes for a channel: "__CHANNEL__:" and the channel's id.
inline constexpr std::string_view k_channel_prefix = "__CHANNEL__:";

// The id named by a channel argument, or none when the value is not one.
std::optional<std::uint32_t> parse_channel_id(const nlohmann::json& value);

class Channel {
 public:
  Channel(std::weak_ptr<PageStream> stream, std::uint64_t page_serial, std::uint32_t id)
      : m_stream{std::move(stream)}, m_page_serial{page_serial}, m_id{id} {}

  std::uint32_t id() const { return m_id; }

  bool send_json(const nlohmann::json& value) const;
  // `json` must be one JSON value.
  bool send_json_text(std::string_view json) const;
  bool send_bytes(std::span<const std::uint8_t> bytes) const;
  // The page forgets the channel after this.
  bool end() const;

 private:
  std::weak_ptr<PageStream> m_stream;
  std::uint64_t m_page_serial;
  std::uint32_t m_id;
};

}  // namespace velto::shell
