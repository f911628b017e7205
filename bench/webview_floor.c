// A bare web view window: the start-up floor for a page in WebKitGTK, without any application around it.
// usage: webview_floor URI [never|always|default]
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

// Shows one 800 by 600 window holding a single web view, loads the URI from the first argument and
// runs the GTK main loop until the window is destroyed. Without a URI it exits with status 2
// before GTK starts.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  const char* policy = argc > 2 ? argv[2] : "never";
  // Leaving the argument out means never; any other word, such as "default", matches neither
  // branch and keeps the policy the settings already have.
  if (strcmp(policy, "never") == 0)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  else if (strcmp(policy, "always") == 0)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
