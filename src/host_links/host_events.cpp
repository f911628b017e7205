/*
 * Turns what a host sends into messages for windows, and keeps the shared routing tables in step
 * with it. An event enters through on_host_event, which picks the handle overload for its type.
 * Handlers compare the host stored in a table entry, where there is one, with the sink's own,
 * change or copy the entry under the table's lock, and send after letting the lock go. Where the
 * route table is held together with another table, the route lock is taken first, and code that
 * nests them must keep that order. The free functions at the top build the JSON payloads, and
 * emit_pty_exit also serves the cleanup when a connection closes.
 */
#include "src/host_links/host_events.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>
#include <vector>

#include "host/base/log.h"
#include "host/wire/codec.h"
#include "host/wire/requests.h"
#include "src/host_links/host_state.h"
#include "src/host_links/wire_json.h"

namespace velto::host_links {

namespace wire = host::wire;

namespace {

template <class E>
std::string enum_text(E value) {
  // The enumerator's number is the index, so the names must stand in the enumerators' order and
  // the value must lie within the table.
  return std::string{wire::EnumNames<E>::names[static_cast<size_t>(value)]};
}

}  // namespace

// ---------------------------------------------------------------------------
// Event payloads

TerminalExit TerminalExit::from_host(const wire::ExitReason& reason) {
  // get_if gives null when the variant holds another alternative, so the code is read only for a
  // terminal that exited.
  if (const auto* exited_with = std::get_if<wire::exit_reason::Exited>(&reason))
    return exited(exited_with->code);
  if (std::holds_alternative<wire::exit_reason::KilledByAnotherClient>(reason))
    return killed_by_another_client();
  return pty_failed();
}

nlohmann::ordered_json TerminalExit::to_json() const {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new kind. The return after the switch covers a value outside the enumeration.
  switch (kind) {
    case Kind::exited:
      return nlohmann::ordered_json{{"kind", "exited"}, {"code", code}};
    case Kind::killed_by_another_client:
      return nlohmann::ordered_json{{"kind", "killedByAnotherClient"}};
    case Kind::pty_failed:
      return nlohmann::ordered_json{{"kind", "ptyFailed"}};
    case Kind::connection_lost:
      return nlohmann::ordered_json{{"kind", "connectionLost"}};
    case Kind::hung_up:
      return nlohmann::ordered_json{{"kind", "hungUp"}};
  }
  return nlohmann::ordered_json{{"kind", "ptyFailed"}};
}

std::string terminal_event_name(std::string_view name, std::string_view terminal_id) {
  // For example, "pty-exit" and the id "t1" give "pty-exit:t1", so a window can listen for one
  // terminal alone.
  return fmt::format("{}:{}", name, terminal_id);
}

nlohmann::ordered_json exit_payload(const TerminalExit& exit) {
  return nlohmann::ordered_json{{"reason", exit.to_json()}};
}

void emit_pty_exit(AppHandle& app, std::string_view window, std::string_view terminal_id,
                   const TerminalExit& exit) {
  app.emit_to(window, terminal_event_name("pty-exit", terminal_id), exit_payload(exit));
}

nlohmann::ordered_json session_state_json(const wire::SessionView& view) {
  // The keys keep this order because the type is ordered_json. Both branches of the choice for
  // "ended" must have the same type, hence the explicit JSON null.
  return nlohmann::ordered_json{
      {"version", view.version},
      {"shown", to_window_json(view.shown)},
      {"readers", to_window_json(view.readers)},
      {"stopped", view.stopped},
      {"ended",
       view.ended ? TerminalExit::from_host(*view.ended).to_json() : nlohmann::ordered_json(nullptr)},
  };
}

nlohmann::ordered_json program_status_message(const wire::ProgramStatus& status,
                                              const std::optional<std::string>& host, bool quiet) {
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const auto& record : status.records) {
    // The id and the state are always written. Each optional field is left out when unset instead
    // of being sent as null, so a reader must test for the key.
    nlohmann::ordered_json entry{{"id", record.id}, {"state", enum_text(record.state)}};
    if (record.blocked_on) entry["blockedOn"] = enum_text(*record.blocked_on);
    if (record.progress) entry["p"] = *record.progress;
    if (record.app) entry["app"] = *record.app;
    if (record.title) entry["title"] = *record.title;
    if (record.msg) entry["msg"] = *record.msg;
    records.push_back(std::move(entry));
  }
  nlohmann::ordered_json message{{"terminalId", status.terminal_id}};
  // A missing "host" key is how a window tells a terminal of this machine from one of a paired
  // machine.
  if (host) message["host"] = *host;
  message["records"] = std::move(records);
  message["running"] = status.running;
  message["quiet"] = quiet;
  return message;
}

void answer_host_question(const HostConnectionPtr& connection, uint64_t relay,
                          const host_asks::Answer& answer) {
  if (!connection) return;
  // A closed connection drops the answer; the asker learns from its host.
  (void)connection->post(wire::Request{wire::request::Answer{relay, answer.serialize()}});
}

// ---------------------------------------------------------------------------
// The sink

namespace {

// Holds the state weakly, so a sink does not keep it alive, and the tables and the app jointly, so
// routing still works once the state is gone. An empty m_host stands for this machine's host and
// equals the empty host of a local table entry.
class WindowEventSink final : public HostEventSink {
 public:
  WindowEventSink(std::weak_ptr<HostState> state, std::shared_ptr<HostShared> shared,
                  std::optional<std::string> host)
      : m_state{std::move(state)}, m_shared{std::move(shared)}, m_host{std::move(host)} {}

  // The event is taken by value so that handlers can move parts out of its body. std::visit needs
  // an overload for every alternative, so a new event type does not compile until it has one.
  void on_host_event(wire::Event event, const HostConnectionPtr& connection) override {
    std::visit([&](auto& body) { handle(body, connection); }, event);
  }

  void forward_pty_output(const wire::OutputFrame& output) override {
    std::vector<ChannelMessage> messages;
    ChannelPtr channel;
    // Numbering changes the table entry, so it happens under the lock, while sending works on
    // copies after it. An unknown stream, or one that belongs to another host, leaves the channel
    // null and the output is dropped.
    m_shared->channels.with([&](auto& table) {
      auto found = table.find(output.stream);
      if (found == table.end() || found->second.host != m_host) return;
      messages = number_output(found->second, output);
      channel = found->second.channel;
    });
    if (!channel) return;
    for (const auto& message : messages) {
      // The window went away: the rest of this output has nowhere to go.
      if (!channel->send_bytes(message)) break;
    }
  }

 private:
  AppHandle& app() { return *m_shared->app; }

  // Whether an event about this terminal may come from this sink's host.
  bool may_report_about(const std::string& terminal_id) {
    RouteTables& tables = m_shared->tables;
    // A route decides first: the hosts must be equal. With a local route for "t1", a report from
    // machine "a" is refused. Without a route, this machine's host is believed, and a paired one
    // is believed unless the id is in taken_over, which remembers local terminals whose route was
    // dropped.
    bool allowed = tables.routes.with([&](const auto& routes) {
      auto route = routes.find(terminal_id);
      if (route != routes.end()) return route->second.host == m_host;
      if (!m_host) return true;
      return tables.taken_over.with([&](const auto& taken) { return !taken.contains(terminal_id); });
    });
    if (!allowed) {
      host::base::log::target("velto_lib::hosts::webview")
          ->warn("a host reports about a terminal of another one; ignored");
    }
    return allowed;
  }

  void handle(wire::event::PtyStreamEnded& event, const HostConnectionPtr&) {
    // Declared outside the lambda so that the channel is destroyed after the lock is released, not
    // while the table is held.
    std::optional<OutputChannel> ended;
    m_shared->channels.with([&](auto& table) {
      auto found = table.find(event.stream);
      if (found == table.end() || found->second.host != m_host) return;
      ended.emplace(std::move(found->second));
      table.erase(found);
    });
    // A stream can belong to an owned terminal or to a watch. Only a watch is found here, and it
    // is moved out before the erase so that its window and terminal id are still at hand for the
    // event.
    auto watch = m_shared->tables.watches.with([&](auto& watches) -> std::optional<WatchRoute> {
      auto found = watches.find(event.stream);
      if (found == watches.end() || found->second.host != m_host) return std::nullopt;
      WatchRoute route = std::move(found->second);
      watches.erase(found);
      return route;
    });
    // An owned terminal's end arrives as its session state instead.
    if (watch)
      app().emit_to(watch->window, terminal_event_name("pty-watch-ended", watch->terminal_id), nullptr);
  }

  void handle(wire::event::PtyWatchedResized& event, const HostConnectionPtr&) {
    std::optional<ChannelMessage> message;
    ChannelPtr channel;
    m_shared->channels.with([&](auto& table) {
      auto found = table.find(event.stream);
      if (found == table.end() || found->second.host != m_host) return;
      message = number_resize(found->second, event.size);
      channel = found->second.channel;
    });
    // The channel can be non-null only after the message was set, so the dereference has a value.
    if (channel) channel->send_bytes(*message);
  }

  // Brings the route in line with the host's view, then tells the window. The returns inside the
  // lambda leave only the lambda, so the event goes out even when the route stays as it was.
  void handle(wire::event::PtySessionState& event, const HostConnectionPtr&) {
    const wire::SessionView& view = event.view;
    if (!may_report_about(view.terminal_id)) return;
    RouteTables& tables = m_shared->tables;
    tables.routes.with([&](auto& routes) {
      auto route = routes.find(view.terminal_id);
      // An ended terminal loses both its route and its taken_over entry. Otherwise the id would go
      // on blocking reports from a paired machine that uses the same one.
      if (view.ended) {
        tables.taken_over.with([&](auto& taken) { taken.erase(view.terminal_id); });
        if (route != routes.end()) routes.erase(route);
        return;
      }
      // From here on the route is dropped, but only if the view is Other and the route still
      // belongs to the window the event names. A route that has since gone to another window is
      // kept.
      if (!std::holds_alternative<wire::shown::Other>(view.shown)) return;
      if (route == routes.end() || route->second.window != view.window) return;
      // A registration still waiting for its host's answer keeps its route.
      const uint64_t stream = route->second.stream;
      if (tables.displaced.with([&](const auto& displaced) { return displaced.contains(stream); })) return;
      // Read before the erase, which destroys the route that the iterator points to.
      const bool local = !route->second.host;
      routes.erase(route);
      if (local) {
        // Keeps the window for a terminal that no longer has a route, so that program statuses can
        // still find it and paired machines stay barred from the id.
        tables.taken_over.with([&](auto& taken) { taken.insert_or_assign(view.terminal_id, view.window); });
      }
    });
    app().emit_to(view.window, terminal_event_name("pty-session-state", view.terminal_id),
                  session_state_json(view));
  }

  void handle(wire::event::SessionsChanged&, const HostConnectionPtr&) {
    // The payload is the paired machine's name, or null for this machine's host.
    app().emit_all("host-sessions-changed",
                   m_host ? nlohmann::ordered_json(*m_host) : nlohmann::ordered_json(nullptr));
  }

  // The window that watches the terminal of this sink's host, when one does.
  std::optional<std::string> watching_window(const std::string& terminal_id) {
    // Watches are keyed by stream, so finding one by terminal takes a scan. The first match in
    // table order wins.
    return m_shared->tables.watches.with([&](const auto& watches) -> std::optional<std::string> {
      for (const auto& [stream, watch] : watches)
        if (watch.terminal_id == terminal_id && watch.host == m_host) return watch.window;
      return std::nullopt;
    });
  }

  void handle(wire::event::ProgramStatus& event, const HostConnectionPtr&) {
    const std::string& terminal_id = event.status.terminal_id;
    if (!may_report_about(terminal_id)) return;
    if (m_host) {
      // A paired machine's statuses go to every window, shown there or not:
      // the windows list that machine's terminals with their statuses, which
      // would go stale otherwise. The most recently active one alone draws
      // attention to news.
      const auto last_active = app().last_active_window();
      for (const auto& window : app().open_windows()) {
        // With windows "a" and "b" and "a" last active, a live status is loud in "a" and quiet in
        // "b". With no last active window it is loud in both, and a replayed one is quiet
        // everywhere.
        const bool quiet = event.replayed || (last_active && *last_active != window);
        app().emit_to(window, "program-status", program_status_message(event.status, m_host, quiet));
      }
      return;
    }
    RouteTables& tables = m_shared->tables;
    // For a local terminal one window is chosen: the one that owns the route, else one that
    // watches, else the one that owned it before it was taken over. Each table is locked on its
    // own, and a terminal found in none has its status dropped.
    auto window = tables.routes.with([&](const auto& routes) -> std::optional<std::string> {
      auto route = routes.find(terminal_id);
      if (route != routes.end()) return route->second.window;
      return std::nullopt;
    });
    if (!window) window = watching_window(terminal_id);
    if (!window) {
      window = tables.taken_over.with([&](const auto& taken) -> std::optional<std::string> {
        auto found = taken.find(terminal_id);
        if (found != taken.end()) return found->second;
        return std::nullopt;
      });
    }
    if (!window) return;
    app().emit_to(*window, "program-status",
                  program_status_message(event.status, std::nullopt, event.replayed));
  }

  // Updates a paired machine's entry and tells the windows when its summary
  // changed. This machine's host has no entry: its news is ignored.
  template <class F>
  void update_remote_entry(F&& change) {
    if (!m_host) return;
    auto state = m_state.lock();
    if (!state) return;
    // The summaries are compared under the lock but the windows are told after it, so the callback
    // may read the paired machines itself. While the entry has no connection a change is stored
    // without notice, as the summary leaves such details out.
    bool changed = state->with_paired_machines([&](PairedMachines& machines) {
      RemoteEntry& entry = HostState::insert_remote_entry(machines, *m_host);
      auto before = summarize(entry);
      change(entry);
      return connections_differ(before, summarize(entry));
    });
    if (changed) state->notify_connections_changed();
  }

  void handle(wire::event::StatusShared& event, const HostConnectionPtr&) {
    update_remote_entry([&](RemoteEntry& entry) { entry.status_shared = event.shared; });
  }

  void handle(wire::event::ProfilesOffered& event, const HostConnectionPtr&) {
    // Summaries compare the names as a list. Sorting makes "b, a" after "a, b" count as no change.
    std::sort(event.names.begin(), event.names.end());
    update_remote_entry([&](RemoteEntry& entry) {
      entry.profiles = std::move(event.names);
      entry.default_profile = std::move(event.default_profile);
    });
  }

  void handle(wire::event::Asked& event, const HostConnectionPtr& connection) {
    if (!m_host) {
      app().route_question(connection, event.relay, event.to, std::move(event.question));
      return;
    }
    // Nothing another machine asks is carried out here.
    host::base::log::target("velto_lib::hosts::questions")
        ->warn("another machine asks something of this one; refused");
    // A question that cannot be parsed, or is of a kind not listed below, is answered Unknown; the
    // listed kinds are answered Refused. Either way an answer is posted, so the asker is not left
    // waiting.
    host_asks::Answer answer{host_asks::answer::Unknown{}};
    if (auto question = host_asks::parse_question(event.question)) {
      if (std::holds_alternative<host_asks::question::RunAction>(*question) ||
          std::holds_alternative<host_asks::question::ListActions>(*question) ||
          std::holds_alternative<host_asks::question::AskWindow>(*question)) {
        answer = host_asks::Answer{host_asks::answer::Refused{}};
      }
    }
    answer_host_question(connection, event.relay, answer);
  }

  void handle(wire::event::PathChanged& event, const HostConnectionPtr&) {
    ChannelPtr channel = m_shared->path_watches.with([&](const auto& watches) -> ChannelPtr {
      auto found = watches.find(event.watch);
      if (found == watches.end() || found->second.host != m_host) return nullptr;
      return found->second.on_change;
    });
    // The null payload is a bare signal that something changed; it does not say what.
    if (channel) channel->send_json(nullptr);
  }

  // Events of a type this side does not know are ignored, so they do not disturb the connection.
  void handle(wire::event::Unknown&, const HostConnectionPtr&) {}

  std::weak_ptr<HostState> m_state;
  std::shared_ptr<HostShared> m_shared;
  std::optional<std::string> m_host;
};

}  // namespace

// The sink class is local to this file, so callers depend on the HostEventSink interface alone.
std::shared_ptr<HostEventSink> make_host_event_sink(std::weak_ptr<HostState> state,
                                                    std::shared_ptr<HostShared> shared,
                                                    std::optional<std::string> host) {
  return std::make_shared<WindowEventSink>(std::move(state), std::move(shared), std::move(host));
}

}  // namespace velto::host_links
