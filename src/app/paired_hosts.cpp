#include "src/app/paired_hosts.h"

namespace velto::app {

namespace {

class ServiceAccess final : public host_links::PairingAccess {
 public:
  explicit ServiceAccess(std::shared_ptr<pairing::PairingService> service) : m_service{std::move(service)} {}

  std::optional<Running> running_endpoint() override {
    auto endpoint = m_service->current_endpoint();
    if (!endpoint) return std::nullopt;
    auto network = endpoint->network_endpoint();
    if (!network) return std::nullopt;
    return Running{std::move(network), m_service->current_relay()};
  }

  host_links::CommandResult<std::vector<host_links::PairedMachineRecord>> paired_machines() override {
    auto paired = m_service->paired_machines_snapshot();
    if (!paired) return pairing::pairing_error_to_command_error(paired.error());
    std::vector<host_links::PairedMachineRecord> records;
    records.reserve(paired->size());
    for (const auto& machine : *paired) records.push_back({machine.name, machine.endpoint_id});
    return records;
  }

 private:
  std::shared_ptr<pairing::PairingService> m_service;
};

}  // namespace

std::unique_ptr<host_links::PairingAccess> pairing_access(std::shared_ptr<pairing::PairingService> service) {
  return std::make_unique<ServiceAccess>(std::move(service));
}

}  // namespace velto::app
