#include "src/app/pairing_setup.h"

#include "host/base/log.h"
#include "host/local_host.h"
#include "src/app/forwarders.h"
#include "src/commands/hosts.h"
#include "src/host_links/host_state.h"
#include "src/pairing/peer_endpoint.h"
#include "src/windows/windows.h"

namespace velto::app {
namespace {

// The service's listener, as the window events that `PairingListener` of the forwarders emits.
class PairingEvents final : public pairing::PairingListener {
 public:
  PairingEvents(std::shared_ptr<Windows> windows, app::PairingListener forward)
      : m_windows{std::move(windows)}, m_forward{std::move(forward)} {}

  void asked(const pairing::AskedRequest& request) override { m_forward.asked({request.id, request.name}); }
  void request(const pairing::PairRequest& request) override {
    m_forward.request({request.id, request.name, request.check});
  }
  void request_ended(uint64_t id) override { m_forward.request_ended(id); }
  void machine_forgotten(const std::string& endpoint_id) override { m_forward.machine_unpaired(endpoint_id); }
  void changed() override { m_forward.changed(); }
  void machine_found(const std::string& endpoint_id) override { m_forward.machine_found(endpoint_id); }

 private:
  std::shared_ptr<Windows> m_windows;  // what `m_forward` emits through
  app::PairingListener m_forward;
};

}  // namespace

std::shared_ptr<pairing::PairingState> make_pairing_state(shell::Application& app,
                                                          const HostStart& host_start,
                                                          std::shared_ptr<Windows> windows,
                                                          std::weak_ptr<host_links::HostState> host_state) {
  if (!host_start.started) return std::make_shared<pairing::PairingState>(nullptr);
  auto home = host::velto_home_dir(false);
  if (!home) {
    host::base::log::target("velto_lib::pairing")->warn("pairing is off for this run: {}", home.error());
    return std::make_shared<pairing::PairingState>(nullptr);
  }
  shell::Runtime& runtime = app.runtime();
  auto spawn = [&runtime](std::function<void()> task) { runtime.spawn_blocking(std::move(task)); };
  Windows& emit_through = *windows;
  auto events = std::make_shared<PairingEvents>(
      std::move(windows), app::PairingListener{emit_through, spawn, [host_state](const std::string& machine) {
                                                 if (auto hosts = host_state.lock())
                                                   (void)commands::host_disconnect(*hosts, machine);
                                               }});
  std::shared_ptr<host::HostCore> core = host_start.started->core;
  auto service = pairing::PairingService::create(
      *home, core, std::move(events), pairing::p2p_endpoint_binder(pairing::serve_host_on_stream(core)),
      spawn);
  return std::make_shared<pairing::PairingState>(std::move(service));
}

void shut_pairing_down(shell::Application& app) {
  auto state = app.states().get<pairing::PairingState>();
  if (state && state->service()) state->service()->pairing_shutdown();
}

}  // namespace velto::app
