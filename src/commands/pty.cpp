/*
 * Connects the terminals of the windows with their hosts, in commands that either wait for an
 * answer or only post. The stream commands first enter an output channel under a stream number,
 * then a route or a watch that carries this number, and only then ask the host. Guards take these
 * entries out again on each early return until the command marks them as kept. Later commands find
 * the host, the connection's serial and the stream through these shared tables. The bodies at the
 * end read the arguments from the call and start the commands.
 */
#include "src/commands/pty.h"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "host/wire/placement.h"
#include "host/wire/requests.h"
#include "host/wire/spawn_options.h"
#include "host/wire/terminal_size.h"
#include "src/app/command_call.h"
#include "src/app/host_handle.h"
#include "src/commands/bodies.h"
#include "src/commands/host_bodies.h"
#include "src/host_links/host_events.h"
#include "src/host_links/routing.h"
#include "src/host_links/wire_json.h"
#include "src/sign_ins/git_credential_env.h"

namespace velto::commands {

namespace wire = host::wire;
using host_links::CommandError;
using host_links::CommandResult;
using host_links::HostState;

namespace {

// Drops the output channel of a stream unless the command succeeded.
class StreamGuard {
 public:
  // The stream must already have been added. The guard holds a reference only, so the host state
  // has to outlive it.
  StreamGuard(HostState& hosts, uint64_t stream) : m_hosts{hosts}, m_stream{stream} {}
  // Runs on each early return that VELTO_TRY makes, so the commands need no cleanup of their own
  // at the places where they can fail.
  ~StreamGuard() {
    if (!m_kept) m_hosts.forget_terminal(m_stream);
  }
  // A copy made before keep() would still forget the stream when it is destroyed, even after the
  // original was kept.
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;
  void keep() { m_kept = true; }

 private:
  HostState& m_hosts;
  uint64_t m_stream;
  bool m_kept = false;
};

JsonResult resolved() {
  return nlohmann::ordered_json(nullptr);
}

// For a command that posts, null says that the message was handed over, not that the host has
// acted on it.
JsonResult status_result(host_links::CommandStatus status) {
  if (!status) return std::move(status).error();
  return resolved();
}

}  // namespace

void add_git_credential_env(wire::ShellProfile& profile, const std::filesystem::path& sign_ins_dir) {
  if (!profile.env) profile.env.emplace();
  auto& env = *profile.env;
  // Stays empty when neither the profile nor this process has a count. The profile goes first:
  // with "2" there and "5" in this process, "2" is used. Git reads the entries numbered from 0 to
  // the count less one, so after a count of 2 the next entry must be number 2; starting from a
  // wrong count would overwrite entries or leave gaps.
  std::optional<std::string> count;
  if (auto own = env.find("GIT_CONFIG_COUNT"); own != env.end()) {
    count = own->second;
  } else if (const char* inherited = std::getenv("GIT_CONFIG_COUNT")) {
    count = inherited;
  }
  auto credential_env = sign_ins::git_credential_env(sign_ins_dir, count);
  // Assigns rather than just inserts, because a name that the profile already holds must take the
  // new value.
  for (auto& [name, value] : credential_env.pairs) env.insert_or_assign(std::move(name), std::move(value));
}

// ---------------------------------------------------------------------------
// Stream commands

JsonResult pty_spawn(HostState& hosts, std::string_view window, wire::SpawnOptions options,
                     host_links::ChannelPtr on_data, const std::filesystem::path& sign_ins_dir) {
  // Has to come before the options are moved into the request, or the shell would start without
  // these variables.
  add_git_credential_env(options.profile, sign_ins_dir);
  // No host is named, which stands for this machine. The stream number is needed by both the route
  // and the request below.
  const uint64_t stream = hosts.add_output_channel(std::nullopt, std::move(on_data));
  // Declared before the registration and therefore destroyed after it: on a failure the earlier
  // route is back before this channel is dropped.
  StreamGuard channel{hosts, stream};

  auto connection = VELTO_TRY(host_links::connect_local_host(hosts));
  // A copy, since the options are moved into the request while the id is still needed for the
  // error message.
  const std::string terminal_id = options.terminal_id;
  // Routed before the host is asked, so that no output frame finds no route;
  // dropped uncommitted, the registration puts the earlier route back.
  auto registration = VELTO_TRY(hosts.register_terminal(
      terminal_id,
      host_links::TerminalRoute{std::string{window}, std::nullopt, connection->serial(), stream}));
  auto response = VELTO_TRY(connection->ask(
      wire::Request{wire::request::PtySpawn{std::move(options), std::string{window}, stream}}));
  // Picked out before the general check of the answer so that the window gets a code of its own
  // for this case. The return leaves the new route uncommitted and the channel unkept.
  if (std::holds_alternative<wire::response::ShellAlreadyRuns>(response)) {
    return CommandError::make(host_links::AppCode::shell_already_runs,
                              "A shell already runs under " + terminal_id);
  }
  auto spawned = VELTO_TRY(host_links::expect_response<wire::response::Spawned>(std::move(response)));
  // Committed only after the last step that can return an error; from here on the route and the
  // channel outlive this call.
  registration.commit();
  channel.keep();
  // The host may report no process id, and the key is then present with null instead of being left
  // out.
  return nlohmann::ordered_json{{"shellProcessId", spawned.shell_process_id
                                                       ? nlohmann::ordered_json(*spawned.shell_process_id)
                                                       : nlohmann::ordered_json(nullptr)}};
}

// Follows the same steps as pty_spawn, but on the host given by the caller, and the same host goes
// into the channel entry, the connection lookup and the route.
JsonResult pty_attach(HostState& hosts, std::string_view window, const std::string& terminal_id,
                      const OptionalHost& host, host_links::ChannelPtr on_data) {
  const uint64_t stream = hosts.add_output_channel(host, std::move(on_data));
  StreamGuard channel{hosts, stream};

  auto connection = VELTO_TRY(host_links::connection_for_host(hosts, host));
  // Takes the place of an earlier route of the terminal at once. Until the commit below, each
  // failure gives that route back.
  auto registration = VELTO_TRY(hosts.register_terminal(
      terminal_id, host_links::TerminalRoute{std::string{window}, host, connection->serial(), stream}));
  auto response = VELTO_TRY(
      connection->ask(wire::Request{wire::request::PtyAttach{terminal_id, std::string{window}, stream}}));
  auto attached = VELTO_TRY(host_links::expect_response<wire::response::Attached>(std::move(response)));
  registration.commit();
  channel.keep();
  return host_links::to_window_json(attached.session);
}

// Enters a watch instead of a route, so the route of the window that shows the terminal is left as
// it is.
JsonResult pty_watch(HostState& hosts, std::string_view window, const std::string& terminal_id,
                     const OptionalHost& host, host_links::ChannelPtr on_data) {
  const uint64_t stream = hosts.add_output_channel(host, std::move(on_data));
  StreamGuard channel{hosts, stream};
  // Takes out the watch entry of this stream alone, should the host refuse or the exchange fail.
  struct WatchGuard {
    HostState& hosts;
    uint64_t stream;
    bool kept = false;
    ~WatchGuard() {
      if (!kept) hosts.remove_watch_route(stream);
    }
  };

  auto connection = VELTO_TRY(host_links::connection_for_host(hosts, host));
  // One watch per terminal and window: a second watch replaces the first.
  auto replaced = hosts.shared()->tables.watches.with([&](auto& watches) -> std::optional<uint64_t> {
    std::optional<uint64_t> earlier;
    // The table is keyed by stream, so a terminal and window pair has to be searched for. The loop
    // must stop after the erase, which makes the iterator invalid.
    for (auto it = watches.begin(); it != watches.end(); ++it) {
      if (it->second.terminal_id == terminal_id && it->second.window == window) {
        earlier = it->first;
        watches.erase(it);
        break;
      }
    }
    watches.insert_or_assign(
        stream, host_links::WatchRoute{terminal_id, std::string{window}, host, connection->serial(), stream});
    return earlier;
  });
  // Declared after the channel guard, so on a failure the watch entry goes first and its channel
  // second. No statement between the insert and this line returns from the function.
  WatchGuard watch{hosts, stream};
  // If stream 7 was the watch and this call has stream 9, the table now holds 9 alone and the
  // channel of 7 is dropped here.
  if (replaced) hosts.forget_terminal(*replaced);

  auto response = VELTO_TRY(
      connection->ask(wire::Request{wire::request::PtyWatch{terminal_id, std::string{window}, stream}}));
  auto attached = VELTO_TRY(host_links::expect_response<wire::response::Attached>(std::move(response)));
  // Both guards are released together, after the answer has proved to be the expected one.
  watch.kept = true;
  channel.keep();
  return host_links::to_window_json(attached.session);
}

// Adds no channel, route or watch on this side; the request carries the window's label but no
// stream number.
JsonResult pty_follow(HostState& hosts, std::string_view window, const std::string& terminal_id,
                      const OptionalHost& host) {
  auto response = VELTO_TRY(host_links::ask_host(
      hosts, host, wire::Request{wire::request::PtyFollow{terminal_id, std::string{window}}}));
  auto following = VELTO_TRY(host_links::expect_response<wire::response::Following>(std::move(response)));
  return host_links::session_state_json(following.view);
}

// Without a channel, whichever watch the window has on the terminal ends, and the host is told so
// without a stream. With a channel, only the watch that writes to it ends.
JsonResult pty_unwatch(HostState& hosts, std::string_view window, const std::string& terminal_id,
                       const OptionalHost& host, std::optional<uint32_t> channel) {
  if (!channel) {
    // The local side goes even when the host cannot be told.
    if (auto watch = hosts.take_watch_route(terminal_id, window)) hosts.forget_terminal(watch->stream);
    // Tried even when no local watch was found, so the host hears of the end in that case too.
    auto connection = VELTO_TRY(host_links::connection_for_host(hosts, host));
    return status_result(connection->post(
        wire::Request{wire::request::PtyUnwatch{terminal_id, std::string{window}, std::nullopt}}));
  }
  // A pane that reads along again (a window that rebuilt it, say) may ask for
  // its new watch before its earlier reader's end arrives here: that end must
  // not take the new watch with it, here or on the host.
  auto watch = hosts.watch_route(terminal_id, window);
  // An end that finds no watch is no error, and the host is not told.
  if (!watch) return resolved();
  // Only a known channel with another id protects the watch. If the watch writes to channel 12 and
  // the end of channel 11 arrives, this is false and nothing changes; a stream without a table
  // entry or without a channel counts as a match.
  const bool named = hosts.shared()->channels.with([&](auto& table) {
    auto found = table.find(watch->stream);
    return found == table.end() || !found->second.channel || found->second.channel->id() == *channel;
  });
  // The watch may have been removed since it was looked up. The removal tells whether this call
  // did it, and only then is the host told.
  if (!named || !hosts.remove_watch_route(watch->stream)) return resolved();
  hosts.forget_terminal(watch->stream);
  auto connection = VELTO_TRY(host_links::connection_for_host(hosts, host));
  // Names the stream, unlike the post without a channel above, so that the host can tell this
  // watch from a newer one of the same window.
  return status_result(connection->post(
      wire::Request{wire::request::PtyUnwatch{terminal_id, std::string{window}, watch->stream}}));
}

JsonResult pty_stop_read_along(HostState& hosts, std::string_view window, const std::string& terminal_id) {
  VELTO_TRY(host_links::ask_terminal_host(
      hosts, window, wire::Request{wire::request::PtyStopReadAlong{terminal_id, std::string{window}}}));
  return resolved();
}

// ---------------------------------------------------------------------------
// Input and pane commands

JsonResult pty_write(HostState& hosts, std::string_view window, const std::string& terminal_id,
                     std::string data) {
  // A failure to find the route or to post is reported; what the host does with the input is not
  // waited for.
  return status_result(host_links::post_to_terminal_host(
      hosts, window, wire::Request{wire::request::PtyWrite{terminal_id, std::move(data)}}));
}

JsonResult pty_resize(HostState& hosts, std::string_view window, const std::string& terminal_id,
                      wire::TerminalSize size) {
  return status_result(host_links::post_to_terminal_host(
      hosts, window, wire::Request{wire::request::PtyResize{terminal_id, size}}));
}

JsonResult pty_ack(HostState& hosts, std::string_view window, const std::string& terminal_id,
                   uint32_t channel, uint32_t seq) {
  // Filled from the window's route or, if it has none, from its watch. The route wins when both
  // exist.
  std::optional<std::string> host;
  uint64_t serial = 0;
  uint64_t stream = 0;
  auto route = hosts.terminal_route(terminal_id, window);
  if (route) {
    host = route->host;
    serial = route->serial;
    stream = route->stream;
  } else if (auto watch = hosts.watch_route(terminal_id, window)) {
    host = watch->host;
    serial = watch->serial;
    stream = watch->stream;
  } else {
    // With neither a route nor a watch, the error of the route lookup is the one reported.
    return std::move(route).error();
  }
  // The serial was stored when the stream was set up; passing it on ties the lookup to that
  // connection and not just to the host.
  auto connection = VELTO_TRY(hosts.connection_for(host, serial));

  auto host_seq = hosts.shared()->channels.with([&](auto& table) -> std::optional<uint32_t> {
    auto found = table.find(stream);
    // An acknowledgement for an earlier channel of the terminal changes nothing.
    if (found == table.end() || !found->second.channel || found->second.channel->id() != channel)
      return std::nullopt;
    // The window counts in the numbers of its own channel. This turns `seq` into the number to
    // send to the host, or into nothing when there is none to send.
    return host_links::acknowledge(found->second, seq);
  });
  // Nothing to pass on, whether the channel was an earlier one or the acknowledgement yielded no
  // number; the command still succeeds.
  if (!host_seq) return resolved();
  return status_result(
      connection->post(wire::Request{wire::request::PtyAck{terminal_id, stream, *host_seq}}));
}

JsonResult pty_replayed(HostState& hosts, std::string_view window, const std::string& terminal_id,
                        std::optional<wire::TerminalSize> size) {
  // Looks at the terminal's route only, not at watches. The stream in the post comes from that
  // same route.
  auto [route, connection] = VELTO_TRY(hosts.route_connection(terminal_id, window));
  return status_result(
      connection->post(wire::Request{wire::request::PtyReplayed{terminal_id, route.stream, size}}));
}

JsonResult pty_place(HostState& hosts, std::string_view window, const OptionalHost& host,
                     const std::string& terminal_id, wire::SessionPlacement placement) {
  // Goes to the host given by the caller, so the terminal needs no route in this window.
  VELTO_TRY(host_links::ask_host(
      hosts, host,
      wire::Request{wire::request::PtyPlace{terminal_id, std::string{window}, std::move(placement)}}));
  return resolved();
}

JsonResult pty_execute_line_editor_action(HostState& hosts, std::string_view window,
                                          const std::string& terminal_id, std::string action,
                                          std::optional<std::string> payload_json) {
  // Waits for the host, unlike pty_write, so an error in its answer reaches the window.
  VELTO_TRY(host_links::ask_terminal_host(hosts, window,
                                          wire::Request{wire::request::PtyLineEditorAction{
                                              terminal_id, std::move(action), std::move(payload_json)}}));
  return resolved();
}

// Clears the local entries first and looks for the connection last: when the host cannot be
// reached, the command fails but the window's entries are already gone.
JsonResult pty_pane_closed(HostState& hosts, std::string_view window, const OptionalHost& host,
                           const std::string& terminal_id) {
  host_links::RouteTables& tables = hosts.shared()->tables;
  tables.routes.with([&](auto& routes) {
    auto found = routes.find(terminal_id);
    // The terminal may by now be routed to another window. Without the comparison, the late close
    // of an old pane would cut off the new one.
    if (found != routes.end() && found->second.window == window) routes.erase(found);
  });
  auto watch = hosts.take_watch_route(terminal_id, window);
  // This table maps a terminal to a window, and again only an entry of the closing window is
  // removed.
  tables.taken_over.with([&](auto& taken) {
    auto found = taken.find(terminal_id);
    if (found != taken.end() && found->second == window) taken.erase(found);
  });
  if (watch) hosts.forget_terminal(watch->stream);

  auto connection = VELTO_TRY(host_links::connection_for_host(hosts, host));
  return status_result(
      connection->post(wire::Request{wire::request::PaneClosed{terminal_id, std::string{window}}}));
}

}  // namespace velto::commands

// The bodies of the terminal commands: each reads its parameters in the table's order, then runs its
// command on the blocking pool (the exchanges wait for a host) or, for the four that only post to a
// host, right where it was called.

namespace velto::app::bodies {
namespace {

using host_links::HostState;
using nlohmann::ordered_json;

// Wraps the shell's channel in a shared pointer, so copies made by the lambdas below all lead to
// the same channel.
Arg<host_links::ChannelPtr> window_channel(CommandCall& call, std::string_view key) {
  shell::Channel channel = VELTO_TRY(call.channel(key));
  return host_links::ChannelPtr{std::make_shared<ShellWindowChannel>(std::move(channel))};
}

// A terminal of the calling window with its host, and with an output channel too.
template <auto Command>
CommandResult hosted_terminal_command(CommandCall& call) {
  // Arguments are read one after another and the first that fails ends the call, so this order
  // decides which error is reported when several are bad.
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  auto host = VELTO_TRY(call.optional_text("host"));
  // Copies everything it needs, because the command runs on the pool and may outlast this frame.
  return blocking(call, std::move(state),
                  [=](HostState& hosts) { return Command(hosts, window, terminal, host); });
}

// Needs a command whose parameters are exactly the hosts, window, terminal, host and channel, in
// this order; pty_attach and pty_watch both fit.
template <auto Command>
CommandResult streamed_terminal_command(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  auto host = VELTO_TRY(call.optional_text("host"));
  auto on_data = VELTO_TRY(window_channel(call, "onData"));
  return blocking(call, std::move(state),
                  [=](HostState& hosts) { return Command(hosts, window, terminal, host, on_data); });
}

}  // namespace

CommandResult pty_spawn(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  auto options = VELTO_TRY(call.record("options", decode_record<host::wire::SpawnOptions>));
  auto on_data = VELTO_TRY(window_channel(call, "onData"));
  // Mutable so that the options can be moved on instead of copied, which makes the lambda good for
  // one run only. The sign-ins directory is worked out here, while the call is at hand, and
  // travels along as a value.
  return blocking(call, std::move(state),
                  [window = std::move(window), options = std::move(options), on_data,
                   dir = sign_ins_dir(call)](HostState& hosts) mutable {
                    return commands::pty_spawn(hosts, window, std::move(options), on_data, dir);
                  });
}

CommandResult pty_attach(CommandCall& call) {
  return streamed_terminal_command<commands::pty_attach>(call);
}

CommandResult pty_watch(CommandCall& call) {
  return streamed_terminal_command<commands::pty_watch>(call);
}

CommandResult pty_follow(CommandCall& call) {
  return hosted_terminal_command<commands::pty_follow>(call);
}

CommandResult pty_unwatch(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  auto host = VELTO_TRY(call.optional_text("host"));
  auto given = VELTO_TRY(call.optional_u64("channel"));
  // Channel ids have 32 bits here while the argument is read with 64. 4294967295 is accepted and
  // 4294967296 is refused; the cast below would turn the latter into 0 and could name another
  // channel.
  if (given && *given > std::numeric_limits<uint32_t>::max())
    return CommandError::sentence(invalid_args("channel", call.command(), "no channel of this window"));
  std::optional<uint32_t> channel;
  // Left empty when no channel was given, which selects the form of pty_unwatch that ends any
  // watch of the window on the terminal.
  if (given) channel = static_cast<uint32_t>(*given);
  return blocking(call, std::move(state), [=](HostState& hosts) {
    return commands::pty_unwatch(hosts, window, terminal, host, channel);
  });
}

CommandResult pty_stop_read_along(CommandCall& call) {
  return window_terminal_command<commands::pty_stop_read_along>(call);
}

// Reads the host before the terminal, and passes them on in that order too; both are text, so a
// swap of the lambda's arguments could still compile.
CommandResult pty_place(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  auto host = VELTO_TRY(call.optional_text("host"));
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  auto placement = VELTO_TRY(call.record("placement", decode_record<host::wire::SessionPlacement>));
  return blocking(call, std::move(state), [=](HostState& hosts) {
    return commands::pty_place(hosts, window, host, terminal, placement);
  });
}

CommandResult pty_write(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  std::string data = VELTO_TRY(call.text("data"));
  // Runs where it was called instead of on the pool, which is fine only as long as the command
  // posts without waiting for an answer.
  return from_host_result(commands::pty_write(*state, window, terminal, std::move(data)));
}

CommandResult pty_execute_line_editor_action(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  std::string action = VELTO_TRY(call.text("action"));
  auto payload = VELTO_TRY(call.optional_text("payloadJson"));
  return blocking(call, std::move(state), [=](HostState& hosts) {
    return commands::pty_execute_line_editor_action(hosts, window, terminal, action, payload);
  });
}

CommandResult pty_resize(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  auto size = VELTO_TRY(call.record("size", decode_record<host::wire::TerminalSize>));
  return from_host_result(commands::pty_resize(*state, window, terminal, size));
}

// Goes to the pool although its command ends in a post, since it may first have to get a
// connection to the host.
CommandResult pty_pane_closed(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  auto host = VELTO_TRY(call.optional_text("host"));
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  return blocking(call, std::move(state),
                  [=](HostState& hosts) { return commands::pty_pane_closed(hosts, window, host, terminal); });
}

CommandResult pty_ack(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  // Both numbers are read as 32-bit values, so no narrowing check like the one for pty_unwatch is
  // needed.
  const uint32_t channel = VELTO_TRY(call.u32("channel"));
  const uint32_t seq = VELTO_TRY(call.u32("seq"));
  return from_host_result(commands::pty_ack(*state, window, terminal, channel, seq));
}

CommandResult pty_replayed(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  // Read as a raw value so that a missing size can be told from a malformed one: the first is
  // passed on as empty, the second rejects the call.
  auto given = VELTO_TRY(call.optional_value("size"));
  std::optional<host::wire::TerminalSize> size;
  if (given) {
    auto decoded = decode_record<host::wire::TerminalSize>(*given);
    if (!decoded) return CommandError::sentence(invalid_args("size", call.command(), decoded.error()));
    size = *decoded;
  }
  return from_host_result(commands::pty_replayed(*state, window, terminal, size));
}

}  // namespace velto::app::bodies
