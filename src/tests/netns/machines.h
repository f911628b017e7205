// Machines of the namespace networks: each a pairing service whose endpoint
// is bound inside its home's namespace, the real terminal host served to
// paired machines, and the application's host state dialling others.
#pragma once

#include <memory>
#include <mutex>

#include "host/host_core.h"
#include "src/app/paired_hosts.h"
#include "src/commands/hosts.h"
#include "src/host_links/remote_connect.h"
#include "src/host_links/routing.h"
#include "src/p2p/endpoint.h"
#include "src/pairing/peer_endpoint.h"
#include "src/pairing/service.h"
#include "src/tests/host_links/hosts_test_support.h"
#include "src/tests/netns/net_lab.h"
#include "src/tests/pairing/fake_network.h"
#include "src/tests/pairing/pairing_test_support.h"
#include "tests/support/test_host.h"

namespace velto::test {

using namespace std::chrono_literals;

inline const std::string k_relay_url = std::string{"https://"} + k_relay_address + ":443/";

// The only profile a Machine offers. Its name must stay equal to the one RemoteTerminal::open()
// puts in StartShell.
inline host::wire::OfferedProfile offered_bash() {
  host::wire::OfferedProfile offered;
  offered.profile_name = "bash";
  offered.profile.shell_type = host::wire::ShellType::bash;
  offered.profile.path = "/bin/bash";
  offered.profile.enable_shell_integration = false;
  offered.profile.load_user_rc = false;
  offered.integration_version = "1";
  return offered;
}

// One machine: its host, its pairing service with an endpoint in `home`, and
// the host state through which it dials other machines.
struct Machine {
  // `home` is the lab's short name, such as "home1"; run_in() adds the process's prefix. The
  // binder keeps a reference to `lab`, so the lab must outlive the machine, while `ca` and `home`
  // are copied.
  Machine(const NetLab& lab, const std::string& home, const std::string& ca)
      : listener{std::make_shared<pairing::testing::RecordingListener>()} {
    auto inner =
        pairing::p2p_endpoint_binder(pairing::serve_host_on_stream(host.shared_core()),
                                     [ca](p2p::EndpointConfig& config) { config.relay_trust_file = ca; });
    // Every endpoint is built inside the home's namespace.
    pairing::EndpointBinder binder = [&lab, home, inner](const pairing::EndpointSettings& settings) {
      // Starts as an error because the lambda below never runs when the namespace cannot be
      // entered; the caller then gets "not built".
      host::base::Result<std::shared_ptr<pairing::PeerEndpoint>, std::string> result{
          std::string{"not built"}};
      // run_in() joins its thread before it returns, so `result` can be written by reference and
      // read here without a lock.
      if (!lab.run_in(home, [&] { result = inner(settings); })) return result;
      return result;
    };
    service =
        pairing::PairingService::create(dir.path(), host.shared_core(), listener, std::move(binder),
                                        [this](std::function<void()> task) { tasks.spawn(std::move(task)); });
    state = std::make_unique<pairing::PairingState>(service);
    access = app::pairing_access(service);
    host.core().offered_profiles.with([](host::OfferedProfiles& offer) {
      offer.profiles = std::vector<host::wire::OfferedProfile>{offered_bash()};
    });
    // Both handlers say yes to each request, so no test has to answer for this machine. They go
    // through `service`, which is why they are set only after it exists.
    listener->on_asked = [this](const pairing::AskedRequest& r) { service->answer(r.id, true); };
    listener->on_request = [this](const pairing::PairRequest& r) { service->answer(r.id, true); };
  }
  // The connections this machine dialled close first, then the service shuts down, and the join
  // comes last because the service is what hands out the tasks. All of it happens while the
  // members those tasks may use still exist.
  ~Machine() {
    host_links::close_all_connections(*hosts.state);
    service->pairing_shutdown();
    tasks.join();
  }

  // Pairing on with the relay, this machine open for pairing, and its relay connection up.
  bool start() {
    if (!service->enable(k_relay_url) || !state->set_pairing_open("main", true)) return false;
    // Being enabled does not mean the relay is connected yet, so this polls for up to 20 seconds.
    // network() is tested first because it can still be null.
    return eventually([&] { return network() && network()->relay_connected(); }, 20s);
  }
  // Null while the service has no current endpoint.
  std::shared_ptr<p2p::Endpoint> network() {
    auto endpoint = service->current_endpoint();
    return endpoint ? endpoint->network_endpoint() : nullptr;
  }
  // Needs a live endpoint, since network() is dereferenced unchecked: call it after start() has
  // returned true.
  std::string id() { return p2p::endpoint_id_to_string(network()->id()); }

  host_links::CommandResult<host_links::HostInfo> connect(const std::string& machine) {
    return host_links::connect_remote_host(*hosts.state, *access, machine);
  }
  // The ways that the host state showed for `machine`, in order, repeats left out.
  std::vector<std::string> ways(const std::string& machine) {
    // Only neighbouring repeats are dropped, so a return to an earlier way stays visible: A, A, B,
    // A gives A, B, A. States without a way are skipped and do not split a run: A, null, A gives a
    // single A.
    std::vector<std::string> out;
    for (const auto& shown : ways_seen->snapshot()) {
      // The contains() checks must come first: operator[] on a const json object may not be used
      // with a key it lacks.
      if (!shown.contains(machine) || !shown[machine].contains("way") || shown[machine]["way"].is_null())
        continue;
      std::string way = shown[machine]["way"];
      if (out.empty() || out.back() != way) out.push_back(way);
    }
    return out;
  }

  TestHost host;
  TempDir dir;
  std::shared_ptr<pairing::testing::RecordingListener> listener;
  // Declared before `service`, so it is destroyed after the service whose spawn callback uses it.
  pairing::testing::TaskThreads tasks;
  std::shared_ptr<pairing::PairingService> service;
  std::unique_ptr<pairing::PairingState> state;
  std::unique_ptr<host_links::PairingAccess> access;
  // What windows would read at each "host-connections-changed": the state as it was then.
  struct Shown {
    std::mutex mutex;
    std::vector<nlohmann::ordered_json> states;
    // Returns a copy, so the caller can walk it while the host state's callback goes on adding
    // entries.
    std::vector<nlohmann::ordered_json> snapshot() {
      std::scoped_lock lock{mutex};
      return states;
    }
  };
  // Must stay above `hosts`, whose initializer copies this pointer.
  std::shared_ptr<Shown> ways_seen = std::make_shared<Shown>();
  struct Hosts {
    explicit Hosts(const std::shared_ptr<Shown>& shown) {
      // The callback needs the state that create() has not returned yet, so it looks it up through
      // this holder, filled in afterwards. A change reported before then is ignored. The pointer
      // is weak so that the state does not keep itself alive through its own callback.
      auto holder = std::make_shared<std::weak_ptr<host_links::HostState>>();
      state = host_links::HostState::create(app, std::nullopt, [holder, shown] {
        auto alive = holder->lock();
        if (!alive) return;
        // Read before the lock is taken, so the mutex is not held during the call into the host
        // state.
        auto now = commands::host_connections(*alive);
        std::scoped_lock lock{shown->mutex};
        shown->states.push_back(std::move(now));
      });
      *holder = state;
    }
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    std::shared_ptr<host_links::HostState> state;
  } hosts{ways_seen};
};

// `laptop` pairs with `desktop` by the invitation the desktop shows; empty on
// success, else what went wrong.
inline std::string pair_by_invitation(Machine& laptop, Machine& desktop) {
  // The invitation is there only if the desktop is open for pairing, so run its start() first.
  auto view = desktop.service->state();
  if (!view || !view->invitation) return "the desktop shows no invitation";
  // The laptop confirms its side in this callback; the desktop's side is confirmed by the handlers
  // set in its constructor.
  auto paired =
      laptop.service->pair(p2p::endpoint_id_to_string(*view->invitation),
                           [&](const pairing::PairRequest& r) { laptop.service->answer(r.id, true); });
  if (!paired) return paired.error().debug();
  // The desktop may record the pairing a little after the laptop's call returns. The count must be
  // exactly 1, so this works only for a desktop that had no paired machine before.
  if (!eventually([&] { return desktop.service->paired_machines_snapshot()->size() == 1; }))
    return "the desktop did not record the pairing";
  return {};
}

// A terminal of another machine, shown in this machine's window "main".
class RemoteTerminal {
 public:
  RemoteTerminal(host_links::HostState& state, const std::string& machine,
                 std::shared_ptr<host_links::WindowChannel> channel = std::make_shared<RecordingChannel>(7))
      : m_state{state}, m_machine{machine}, m_channel{std::move(channel)} {}

  // Starts a shell on the other machine, then routes its output here, then attaches. Any step that
  // fails ends it with false.
  bool open() {
    auto connection = m_state.remote_connection(m_machine);
    if (!connection) return false;
    auto started =
        (*connection)->ask(host::wire::Request{host::wire::request::StartShell{"bash", std::nullopt}});
    if (!started) return false;
    auto* info = std::get_if<host::wire::response::Started>(&*started);
    if (!info) return false;
    m_terminal = info->terminal_id;
    // The stream number is needed twice below, in the route and in the attach request, and must be
    // the same in both for output to reach m_channel.
    const uint64_t stream = m_state.add_output_channel(m_machine, m_channel);
    auto registration = m_state.register_terminal(
        m_terminal, host_links::TerminalRoute{"main", m_machine, (*connection)->serial(), stream});
    if (!registration) return false;
    if (!(*connection)
             ->ask(host::wire::Request{host::wire::request::PtyAttach{m_terminal, "main", stream}})
             .ok())
      return false;
    // The host attached it: the route stays, as the window's would.
    registration->commit();
    return true;
  }
  // Sends the text as it is, so a command needs its own newline to run.
  bool type(const std::string& text) {
    auto connection = m_state.remote_connection(m_machine);
    return connection &&
           (*connection)->ask(host::wire::Request{host::wire::request::PtyWrite{m_terminal, text}}).ok();
  }
  // Joins the bytes of all frames received so far, so text split over two frames is still found.
  // This is raw terminal output, not a drawn screen, and it stays empty if the channel given was
  // not a RecordingChannel.
  std::string screen() const {
    std::string text;
    if (auto recording = std::dynamic_pointer_cast<RecordingChannel>(m_channel))
      for (const auto& message : recording->messages()) text += decode_channel_frame(message).bytes;
    return text;
  }
  // What type() sent may be echoed into the same output, so look for text that only the command's
  // result contains.
  bool shows(const std::string& text, std::chrono::milliseconds limit = 20s) const {
    return test::eventually(std::function<bool()>{[&] { return screen().find(text) != std::string::npos; }},
                            limit);
  }
  const std::string& terminal() const { return m_terminal; }

 private:
  // Held by reference: the host state must outlive this object.
  host_links::HostState& m_state;
  std::string m_machine;
  std::string m_terminal;
  std::shared_ptr<host_links::WindowChannel> m_channel;
};

}  // namespace velto::test
