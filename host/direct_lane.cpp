#include "host/direct_lane.h"

#include <utility>
#include <variant>

#include "host/base/log.h"
#include "host/host_core.h"
#include "host/request_bounds.h"
#include "host/request_dispatcher.h"

namespace velto::host {

namespace {

base::log::Logger logger() {
  return base::log::target("host");
}

}  // namespace

DirectLane::DirectLane(std::weak_ptr<HostCore> core, ClientEntry client)
    : m_core{std::move(core)}, m_client{std::move(client)} {}

bool DirectLane::takes(const wire::Request& request) {
  // Both are handled on the reader's own thread too (runs_inline), so the lane
  // changes the thread they run on, not what may run beside them.
  return std::holds_alternative<wire::request::PtyWrite>(request) ||
         std::holds_alternative<wire::request::PtyResize>(request);
}

uint64_t DirectLane::handled() const {
  return m_client.handled->load(std::memory_order_acquire);
}

void DirectLane::post(wire::Request request) const {
  auto core = m_core.lock();
  if (!core || m_client.sink->is_dead()) return;
  // The bounds the reader applies to every post hold here as well.
  if (auto refused = overlong_text_in(request)) {
    logger()->debug("a posted request failed: {}", refused->message);
    return;
  }
  if (auto result = handle_request(*core, m_client, std::move(request)); !result)
    logger()->debug("a posted request failed: {}", result.error().message);
}

void DirectLane::receive_output(std::shared_ptr<FrameReceiver> receiver) const {
  m_client.sink->queue()->channel.receive_directly(std::move(receiver));
}

std::shared_ptr<DirectLane> find_direct_lane(const std::shared_ptr<HostCore>& core, uint16_t port) {
  return core->clients.with([&](const ClientTable& table) -> std::shared_ptr<DirectLane> {
    for (const auto& [id, client] : table.clients) {
      if (client.is_local() && client.loopback_port == port)
        return std::make_shared<DirectLane>(core, client);
    }
    return nullptr;
  });
}

}  // namespace velto::host
