// A client of the host as the host's tables see it (a registered entry with a
// real sink and writer), whose writer writes into a socket pair that the test
// reads back. `drain` returns what the host queued for it so far.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/client_entry.h"
#include "host/client_writer.h"
#include "host/wire/events.h"
#include "host/wire/greetings.h"
#include "tests/support/loopback_client.h"

namespace velto::test {

class SinkProbe {
 public:
  explicit SinkProbe(uint64_t client_id, std::optional<std::string> machine = std::nullopt,
                     std::optional<std::string> name = std::nullopt, bool velto = true) {
    int pair[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    m_peer = host::base::UniqueFd::adopt(pair[0]);
    entry.sink = host::ClientSink::make();
    m_writer = std::make_unique<host::ClientWriter>(
        entry.sink->queue(), std::make_unique<host::SocketClientOutput>(host::base::UniqueFd::adopt(pair[1])));
    entry.client_id = client_id;
    entry.machine = std::move(machine);
    entry.name = std::move(name);
    entry.velto = velto;
  }

  host::ClientWindow window(std::string label) const { return host::ClientWindow{std::move(label), entry.client_id}; }

  // Everything the host queued for this client since the last drain.
  std::vector<wire::HostMessage> drain_messages() {
    constexpr uint64_t sentinel = std::numeric_limits<uint64_t>::max();
    std::vector<wire::HostMessage> messages;
    if (!entry.sink->queue_reply(sentinel, wire::ReplyResult{wire::Response{wire::response::Done{}}})) {
      ADD_FAILURE() << "the probe's sink is dead";
      return messages;
    }
    for (;;) {
      auto message = read();
      if (!message) {
        ADD_FAILURE() << "the probe's writer wrote nothing more";
        return messages;
      }
      if (const auto* json = std::get_if<wire::HostJson>(&*message))
        if (const auto* reply = std::get_if<wire::host_json::Reply>(json); reply && reply->id == sentinel)
          return messages;
      messages.push_back(std::move(*message));
    }
  }

  std::vector<wire::Event> drain() {
    std::vector<wire::Event> events;
    for (auto& message : drain_messages())
      if (auto* json = std::get_if<wire::HostJson>(&message))
        if (auto* event = std::get_if<wire::host_json::EventMessage>(json)) events.push_back(std::move(event->event));
    return events;
  }

  host::ClientEntry entry;

 private:
  std::optional<wire::HostMessage> read() {
    // The pair is a plain socket; a receive time-out bounds the wait.
    EXPECT_TRUE(host::base::set_receive_timeout(m_peer.get(), std::chrono::milliseconds{10'000}));
    host::base::SocketStream stream{m_peer.get()};
    auto message = wire::read_host_message(stream);
    if (!message || !*message) return std::nullopt;
    return std::move(**message);
  }

  host::base::UniqueFd m_peer;
  std::unique_ptr<host::ClientWriter> m_writer;
};

template <class E>
std::vector<E> events_of(const std::vector<wire::Event>& events) {
  std::vector<E> found;
  for (const auto& event : events)
    if (const auto* wanted = std::get_if<E>(&event)) found.push_back(*wanted);
  return found;
}

}  // namespace velto::test
