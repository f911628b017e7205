// velto_shell_demo: opens the window "main" (800 x 600) with the web interface and offers the bridge check
// commands, so that the window shell can be tried and tested end to end without the application around it.
//
//   velto_shell_demo [--automation] [--ephemeral]
//
// --automation (tests only) lets WebKitWebDriver drive it: the driver's session asks for the window, which is
// then made for it instead of at start; the demo ends when the session has closed its last window.
// --ephemeral keeps no page storage and no window states on disk.
#include <cstdio>
#include <cstring>

#include "src/shell/demo/demo_commands.h"

int main(int argc, char** argv) {
  using namespace velto::shell;
  ApplicationOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) {
      options.automation = true;
    } else if (std::strcmp(argv[i], "--ephemeral") == 0) {
      options.ephemeral_storage = true;
      options.window_state_path = std::nullopt;
    } else {
      std::fprintf(stderr, "velto_shell_demo: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (options.automation) {
    options.ephemeral_storage = true;
    options.window_state_path = std::nullopt;
  }
  auto created = Application::create(velto_app_context(), options);
  if (!created) {
    std::fprintf(stderr, "velto_shell_demo: %s\n", created.error().c_str());
    return 1;
  }
  Application& app = **created;
  demo::register_bridge_check(app);
  const bool automation = options.automation;
  return app.run([&](RunEvent& event) {
    if (event.kind != RunEventKind::ready || automation) return;
    WindowOptions main;
    main.url = "index.html#bridge-check";
    main.visible = false;
    main.decorations = false;
    main.background = Rgba{0x0e, 0x19, 0x25, 0xff};
    auto window = app.create_window("main", main);
    if (!window) {
      std::fprintf(stderr, "velto_shell_demo: %s\n", window.error().c_str());
      app.exit(1);
      return;
    }
    (*window)->focus();
  });
}
