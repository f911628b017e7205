// The two message unions of a host connection (ClientJson from a client,
// HostJson from a host), the greetings with their version rule, the envelope
// of a message that could not be read, and the routine every client reads the
// host's stream with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "host/base/io_error.h"
#include "host/base/socket.h"
#include "host/wire/codec.h"
#include "host/wire/events.h"
#include "host/wire/frames.h"
#include "host/wire/host_error.h"
#include "host/wire/requests.h"
#include "host/wire/responses.h"

namespace velto::host::wire {

inline constexpr uint32_t protocol_version = 3;
inline constexpr uint32_t oldest_protocol_version = 3;

// Whether a peer that speaks versions oldest..protocol can talk to us.
constexpr bool speaks_our_version(uint32_t protocol, uint32_t oldest) {
  return protocol >= oldest_protocol_version && oldest <= protocol_version;
}

struct ClientHello {
  static constexpr std::string_view name = "ClientHello";
  uint32_t protocol = protocol_version;
  uint32_t oldest = oldest_protocol_version;
  std::optional<std::string> machine_name;  // the client machine's host name
  bool velto = false;                       // true for the desktop application itself
  static constexpr auto fields =
      std::tuple{field("protocol", &ClientHello::protocol), field("oldest", &ClientHello::oldest),
                 field("name", &ClientHello::machine_name), defaulted("velto", &ClientHello::velto)};
  bool operator==(const ClientHello&) const = default;
};

struct HostHello {
  static constexpr std::string_view name = "HostHello";
  uint32_t protocol = protocol_version;
  uint32_t oldest = oldest_protocol_version;
  std::string os = "linux";
  static constexpr auto fields = std::tuple{field("protocol", &HostHello::protocol),
                                            field("oldest", &HostHello::oldest), field("os", &HostHello::os)};
  bool operator==(const HostHello&) const = default;
};

// {"Ok": Response} or {"Err": HostError}.
struct ReplyResult : std::variant<Response, HostError> {
  using variant::variant;
  bool ok() const { return index() == 0; }
};

template <>
struct Codec<ReplyResult> {
  static Decoded<ReplyResult> read(const JsonValue& v);
  static void write(std::string& out, const ReplyResult& value);
};

namespace client_json {
struct Hello : ClientHello {
  static constexpr std::string_view tag = "hello";
  bool operator==(const Hello&) const = default;
};
struct RequestMessage {
  static constexpr std::string_view tag = "request";
  uint64_t id = 0;
  Request request;
  static constexpr auto fields =
      std::tuple{field("id", &RequestMessage::id), field("request", &RequestMessage::request)};
  bool operator==(const RequestMessage&) const = default;
};
struct Post {
  static constexpr std::string_view tag = "post";
  Request request;
  static constexpr auto fields = std::tuple{field("request", &Post::request)};
  bool operator==(const Post&) const = default;
};
struct Unknown {
  static constexpr std::string_view tag = "unknown";
  bool operator==(const Unknown&) const = default;
};
}  // namespace client_json

struct ClientJson
    : std::variant<client_json::Hello, client_json::RequestMessage, client_json::Post, client_json::Unknown> {
  using variant::variant;
  static constexpr UnionSpec union_spec{.tag_key = "type", .name = "ClientJson", .numeric_tags = false};
};

namespace host_json {
struct Hello : HostHello {
  static constexpr std::string_view tag = "hello";
  bool operator==(const Hello&) const = default;
};
struct Reply {
  static constexpr std::string_view tag = "reply";
  uint64_t id = 0;
  ReplyResult reply;
  static constexpr auto fields = std::tuple{field("id", &Reply::id), field("reply", &Reply::reply)};
  bool operator==(const Reply&) const = default;
};
struct EventMessage {
  static constexpr std::string_view tag = "event";
  Event event;
  static constexpr auto fields = std::tuple{field("event", &EventMessage::event)};
  bool operator==(const EventMessage&) const = default;
};
struct Unknown {
  static constexpr std::string_view tag = "unknown";
  bool operator==(const Unknown&) const = default;
};
}  // namespace host_json

struct HostJson
    : std::variant<host_json::Hello, host_json::Reply, host_json::EventMessage, host_json::Unknown> {
  using variant::variant;
  static constexpr UnionSpec union_spec{.tag_key = "type", .name = "HostJson", .numeric_tags = false};
};

// The head of a message that could not be read whole.
struct Envelope {
  static constexpr std::string_view name = "Envelope";
  std::string type;
  std::optional<uint64_t> id;
  static constexpr auto fields = std::tuple{field("type", &Envelope::type), field("id", &Envelope::id)};
};

// A request to send: with an id it goes as "request", without as "post".
struct OutgoingRequest {
  std::optional<uint64_t> id;
  Request request;
};

ClientJson to_client_json(OutgoingRequest item);

base::IoStatus send_client_json(base::ByteWriter& writer, const ClientJson& message);
// The whole frame of one message, appended to `out`; refused (nothing
// appended) over the frame limit.
base::IoStatus encode_client_frame(std::string& out, const ClientJson& message);
base::IoStatus send_client_json_owned(base::ByteWriter& writer, OutgoingRequest item);

base::IoResult<ClientJson> decode_client_json(std::string_view payload);
base::IoResult<HostJson> decode_host_json(std::string_view payload);
Decoded<Envelope> read_envelope(std::string_view payload);

// What a client acts on: a message, or a piece of terminal output.
using HostMessage = std::variant<HostJson, OutputFrame>;

// Reads the next message of the host's stream; nullopt at end of stream.
// A reply that cannot be read but names its id comes back as that reply with
// a HostError of the code `unknown`; other unreadable messages are skipped
// with a warning.
base::IoResult<std::optional<HostMessage>> read_host_message(base::ByteReader& reader);

// Reads frames up to the first kind-1 frame (skipping others) and returns its
// payload; nullopt at end of stream.
base::IoResult<std::optional<std::string>> read_json_frame(base::ByteReader& reader);

// The client's side of the greeting: reads the host's hello. Version checks
// are the caller's, since the application and the helpers report them apart.
base::IoResult<HostHello> read_host_hello(base::ByteReader& reader);

// The host's side: reads the client's hello ("the client did not say hello").
base::IoResult<ClientHello> read_client_hello(base::ByteReader& reader);

}  // namespace velto::host::wire
