#include "host/session_list_room.h"

#include <limits>

#include "host/request_bounds.h"
#include "host/wire/codec.h"
#include "host/wire/frames.h"
#include "host/wire/greetings.h"
#include "host/wire/responses.h"
#include "host/wire/session_records.h"

namespace velto::host {

namespace {

// A control character is written as six bytes in JSON: the longest a text of
// `bytes` bytes can be written.
std::string longest_written(size_t bytes) {
  return std::string(bytes, '\x01');
}

}  // namespace

std::optional<std::string> bounded_client_name(std::optional<std::string> name) {
  if (!name || name->size() <= max_client_name_bytes) return name;
  size_t end = max_client_name_bytes;
  // Back off continuation bytes so that no character is cut in half.
  while (end > 0 && (static_cast<unsigned char>((*name)[end]) & 0xC0) == 0x80) --end;
  name->resize(end);
  return name;
}

size_t session_list_share(std::string_view terminal_id, const wire::ShellProfile& profile,
                          const wire::SessionPlacement& placement) {
  wire::SessionInfo info;
  info.terminal_id = std::string{terminal_id};
  info.placement = placement;
  info.profile = profile;
  constexpr auto widest = std::numeric_limits<uint16_t>::max();
  info.size = wire::TerminalSize{widest, widest};
  // A machine is an endpoint id, far below the bound of ids. "false" is the
  // longer of the two flags.
  info.attached = wire::attached::OtherClient{
      wire::OtherVelto{longest_written(max_client_name_bytes), longest_written(max_id_bytes)}, false};
  info.opened_by = wire::OpenedBy{longest_written(max_id_bytes), false};
  info.version = std::numeric_limits<uint64_t>::max();
  return wire::encode(info).size() + 1;  // and the comma before it
}

size_t session_list_room() {
  static const size_t s_room = [] {
    const wire::HostJson empty{wire::host_json::Reply{
        std::numeric_limits<uint64_t>::max(), wire::ReplyResult{wire::Response{wire::response::Sessions{}}}}};
    return wire::max_frame_payload - wire::encode(empty).size();
  }();
  return s_room;
}

bool session_list_has_room(const SessionTable& table, size_t share, std::string_view replacing) {
  const size_t room = session_list_room();
  size_t taken = 0;
  for (const auto& [id, entry] : table.terminals)
    if (id != replacing) taken += entry.list_share;
  return taken <= room && share <= room - taken;
}

}  // namespace velto::host
