#include "src/shell/application.h"
#include "src/shell/plugins/plugins.h"

namespace velto::shell::plugins {

// Desktop notifications need no permission on this desktop; they are sent by the application's own command,
// which knows the window and the target they lead back to.
void add_notification_plugin(Application& app) {
  app.add_plugin("notification", [](std::string_view command, Invocation& call) {
    if (command == "is_permission_granted") {
      call.resolver.resolve(true);
    } else if (command == "request_permission" || command == "permission_state") {
      call.resolver.resolve("granted");
    } else if (command == "check_permissions") {
      call.resolver.resolve({{"display", "granted"}});
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace velto::shell::plugins
