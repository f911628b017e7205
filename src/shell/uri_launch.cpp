#include "src/shell/uri_launch.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include "host/base/child_process.h"

namespace velto::shell {

bool launch_default_for_uri(const std::string& uri, GError** error) {
  // The display's own launch context, so that the desktop still learns of the start.
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* context = display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                                       : g_app_launch_context_new();
  for (const std::string& name : host::base::kept_from_children())
    g_app_launch_context_unsetenv(context, name.c_str());
  const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, error);
  g_object_unref(context);
  return launched;
}

}  // namespace velto::shell
