#include "host/wire/greetings.h"

#include "host/base/log.h"

namespace velto::host::wire {

using base::IoError;
using base::IoResult;
using base::IoStatus;

Decoded<ReplyResult> Codec<ReplyResult>::read(const JsonValue& v) {
  if (!v.is_object()) return DecodeError::invalid_type(v, "enum Result");
  const auto& members = v.as_object();
  if (members.size() != 1) return DecodeError::invalid_value(v, "map with a single key");
  const auto& [key, value] = members.front();
  if (key == "Ok") {
    auto response = Codec<Response>::read(value);
    if (!response) return std::move(response).error();
    return ReplyResult{std::in_place_index<0>, std::move(response).value()};
  }
  if (key == "Err") {
    auto error = Codec<HostError>::read(value);
    if (!error) return std::move(error).error();
    return ReplyResult{std::in_place_index<1>, std::move(error).value()};
  }
  static constexpr std::string_view expected[] = {"Ok", "Err"};
  return DecodeError::unknown_variant(key, expected);
}

void Codec<ReplyResult>::write(std::string& out, const ReplyResult& value) {
  if (value.ok()) {
    out.append("{\"Ok\":");
    encode_into(out, std::get<0>(value));
  } else {
    out.append("{\"Err\":");
    encode_into(out, std::get<1>(value));
  }
  out.push_back('}');
}

ClientJson to_client_json(OutgoingRequest item) {
  if (item.id) return ClientJson{client_json::RequestMessage{*item.id, std::move(item.request)}};
  return ClientJson{client_json::Post{std::move(item.request)}};
}

IoStatus send_client_json(base::ByteWriter& writer, const ClientJson& message) {
  std::string buffer;
  buffer.reserve(128);
  encode_into(buffer, message);
  return write_frame(writer, buffer);
}

IoStatus encode_client_frame(std::string& out, const ClientJson& message) {
  std::string payload;
  payload.reserve(128);
  encode_into(payload, message);
  return append_json_frame(out, payload);
}

IoStatus send_client_json_owned(base::ByteWriter& writer, OutgoingRequest item) {
  return send_client_json(writer, to_client_json(std::move(item)));
}

IoResult<ClientJson> decode_client_json(std::string_view payload) {
  auto message = decode<ClientJson>(payload);
  if (!message) return invalid_data_error(message.error().message);
  return std::move(message).value();
}

IoResult<HostJson> decode_host_json(std::string_view payload) {
  auto message = decode<HostJson>(payload);
  if (!message) return invalid_data_error(message.error().message);
  return std::move(message).value();
}

Decoded<Envelope> read_envelope(std::string_view payload) {
  return decode<Envelope>(payload);
}

IoResult<std::optional<HostMessage>> read_host_message(base::ByteReader& reader) {
  for (;;) {
    auto frame = read_frame(reader);
    if (!frame) return std::move(frame).error();
    if (!*frame) return std::optional<HostMessage>{};
    auto& [kind, payload] = **frame;
    switch (kind) {
      case static_cast<uint8_t>(FrameKind::json): {
        auto message = decode<HostJson>(payload);
        if (message) return std::optional<HostMessage>{HostMessage{std::move(message).value()}};
        auto envelope = read_envelope(payload);
        if (!envelope) return invalid_data_error(envelope.error().message);
        if (envelope->type == "reply" && envelope->id) {
          HostError unreadable{HostErrorCode::unknown,
                               "The host's answer could not be read: " + message.error().message};
          return std::optional<HostMessage>{
              HostMessage{HostJson{host_json::Reply{*envelope->id, ReplyResult{std::move(unreadable)}}}}};
        }
        base::log::target("host")->warn("skipped a {} that could not be read: {}", envelope->type,
                                        message.error().message);
        continue;
      }
      case static_cast<uint8_t>(FrameKind::output):
      case static_cast<uint8_t>(FrameKind::replay): {
        auto output = parse_output_frame(std::move(payload), kind == static_cast<uint8_t>(FrameKind::replay));
        if (!output) return std::move(output).error();
        return std::optional<HostMessage>{HostMessage{std::move(output).value()}};
      }
      default:
        continue;  // a kind this side does not handle
    }
  }
}

IoResult<std::optional<std::string>> read_json_frame(base::ByteReader& reader) {
  for (;;) {
    auto frame = read_frame(reader);
    if (!frame) return std::move(frame).error();
    if (!*frame) return std::optional<std::string>{};
    if ((*frame)->kind == static_cast<uint8_t>(FrameKind::json))
      return std::optional<std::string>{std::move((*frame)->payload)};
  }
}

IoResult<HostHello> read_host_hello(base::ByteReader& reader) {
  auto payload = read_json_frame(reader);
  if (!payload) return std::move(payload).error();
  if (!*payload) return invalid_data_error("the host did not say hello");
  auto message = decode_host_json(**payload);
  if (!message) return std::move(message).error();
  if (auto* hello = std::get_if<host_json::Hello>(&*message)) return HostHello{*hello};
  return invalid_data_error("the host did not say hello");
}

IoResult<ClientHello> read_client_hello(base::ByteReader& reader) {
  auto payload = read_json_frame(reader);
  if (!payload) return std::move(payload).error();
  if (!*payload) return invalid_data_error("the client did not say hello");
  auto message = decode_client_json(**payload);
  if (!message) return std::move(message).error();
  if (auto* hello = std::get_if<client_json::Hello>(&*message)) return ClientHello{*hello};
  return invalid_data_error("the client did not say hello");
}

}  // namespace velto::host::wire
