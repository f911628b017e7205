#include "src/shell/immediate_draws.h"

namespace velto::shell {
namespace {

// Set on a window while a drawing of its changes is queued.
constexpr const char* k_queued = "velto-draw-queued";

gboolean draw_now(gpointer data) {
  auto* window = static_cast<GdkWindow*>(data);
  g_object_set_data(G_OBJECT(window), k_queued, nullptr);
  if (!gdk_window_is_destroyed(window)) {
    // The toolkit's own way of drawing what is invalid at once; its frame clock then finds nothing left to
    // draw.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(window, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  return G_SOURCE_REMOVE;
}

void on_invalidated(GdkWindow* window, cairo_region_t*) {
  GdkWindow* toplevel = gdk_window_get_toplevel(window);
  if (g_object_get_data(G_OBJECT(toplevel), k_queued)) return;
  g_object_set_data(G_OBJECT(toplevel), k_queued, GINT_TO_POINTER(1));
  // Behind the event being handled (the web view's message that brought the change), ahead of the frame
  // clock.
  g_idle_add_full(G_PRIORITY_DEFAULT, draw_now, g_object_ref(toplevel), g_object_unref);
}

void on_realize(GtkWidget* widget, gpointer) {
  if (GdkWindow* window = gtk_widget_get_window(widget))
    gdk_window_set_invalidate_handler(window, on_invalidated);
}

}  // namespace

void draw_changes_at_once(GtkWidget* widget) {
  g_signal_connect(widget, "realize", G_CALLBACK(on_realize), nullptr);
  if (gtk_widget_get_realized(widget)) on_realize(widget, nullptr);
}

}  // namespace velto::shell
