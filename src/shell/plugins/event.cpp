#include "src/shell/application.h"
#include "src/shell/plugins/args.h"
#include "src/shell/plugins/plugins.h"

namespace velto::shell::plugins {

// Pages send events to each other through the core. Every event reaches every page's stream already, so
// listening needs nothing here but an id for the page's own bookkeeping.
void add_event_plugin(Application& app) {
  auto next_listener = std::make_shared<std::uint32_t>(1);
  app.add_plugin("event", [&app, next_listener](std::string_view command, Invocation& call) {
    const nlohmann::json& args = args_of(call);
    if (command == "emit" || command == "emit_to") {
      auto event = text_arg(args, "event");
      auto target = text_arg(args, "target");
      if (!event || (command == "emit_to" && !target)) {
        return call.resolver.reject("plugin:event|" + std::string{command} + " takes an event name"), true;
      }
      const nlohmann::json payload = args.value("payload", nlohmann::json{});
      app.emit(*event, payload, command == "emit_to" ? EventTarget::window(*target) : EventTarget::all());
      call.resolver.resolve(nullptr);
    } else if (command == "listen") {
      call.resolver.resolve((*next_listener)++);
    } else if (command == "unlisten") {
      call.resolver.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace velto::shell::plugins
