/*
 * Turns GTK drag signals on a web view into JSON events for its page. The signal handlers share
 * one ViewDrop per view: they filter out drags that are not external files, convert positions and
 * ask for the data, while the tracker inside it decides which event is due. A new drag emits
 * "enter" and requests its paths, which arrive later through the data handler and appear in the
 * following "over" events. A leave is settled from an idle call, so that a drop arriving first can
 * cancel it.
 */
#include "src/shell/file_drop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velto::shell {
namespace {

using nlohmann::json;

constexpr const char* uri_list_target = "text/uri-list";

// State of one view, passed to each signal handler as its user data. A nonzero leave_source is the
// idle call that will settle a leave; drop_context is the drag whose drop still waits for its
// data, and is only compared here, never dereferenced.
struct ViewDrop {
  explicit ViewDrop(FileDropTracker::Emit emit) : tracker{std::move(emit)} {}
  FileDropTracker tracker;
  guint leave_source = 0;
  GdkDragContext* drop_context = nullptr;
  guint drop_time = 0;
};

bool carries_files(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string(uri_list_target);
  // Atoms are interned, so comparing them by value is enough to match the target name.
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  }
  return false;
}

// A drag of files from another program; drags that start in the page stay the web view's.
bool is_external_file_drag(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == nullptr && carries_files(context);
}

// GTK reports logical pixels; at scale factor 2 the point (100, 50) becomes (200, 100).
FileDropPosition device_position(GtkWidget* widget, gint x, gint y) {
  const int scale = gtk_widget_get_scale_factor(widget);
  return FileDropPosition{x * scale, y * scale};
}

void cancel_leave(ViewDrop& drop) {
  if (drop.leave_source != 0) {
    g_source_remove(drop.leave_source);
    drop.leave_source = 0;
  }
}

void ask_for_paths(GtkWidget* widget, GdkDragContext* context, guint time) {
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(uri_list_target), time);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& drop = *static_cast<ViewDrop*>(data);
  // The drag is examined only on entry; while the tracker is inside, later motions are taken
  // without looking at the targets again.
  if (!drop.tracker.inside() && !is_external_file_drag(context)) return FALSE;
  // Back over the view before the leave was told: the drag goes on as it was.
  if (drop.tracker.leave_pending()) cancel_leave(drop);
  // A drop whose data never came belongs to a drag that is over.
  if (drop.drop_context != nullptr && drop.drop_context != context) {
    drop.drop_context = nullptr;
    // Without the reset the tracker would still have a drop pending, and motion() would return
    // false instead of announcing the new drag.
    drop.tracker.reset();
  }
  if (drop.tracker.motion(device_position(widget, x, y))) ask_for_paths(widget, context, time);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto& drop = *static_cast<ViewDrop*>(data);
  if (!drop.tracker.inside()) return;
  // This signal has no return value that could end its emission, so it is stopped by name to keep
  // later handlers from seeing the leave.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  drop.tracker.leave();
  cancel_leave(drop);
  // A drop comes right after this leave, within the same event; an idle call runs only after it.
  drop.leave_source = g_idle_add(
      [](gpointer data) -> gboolean {
        auto& drop = *static_cast<ViewDrop*>(data);
        // Cleared first because returning G_SOURCE_REMOVE destroys the source; a stale id would
        // make cancel_leave() remove a source that is gone.
        drop.leave_source = 0;
        drop.tracker.settle_leave();
        return G_SOURCE_REMOVE;
      },
      &drop);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& drop = *static_cast<ViewDrop*>(data);
  // The tracker is still inside after the leave that precedes a drop, since leave() only marks it
  // as pending.
  if (!drop.tracker.inside() || !is_external_file_drag(context)) return FALSE;
  cancel_leave(drop);
  drop.tracker.drop(device_position(widget, x, y));
  drop.drop_context = context;
  drop.drop_time = time;
  ask_for_paths(widget, context, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
  auto& drop = *static_cast<ViewDrop*>(data);
  if (!drop.tracker.inside() && !drop.tracker.drop_pending()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = list; *uri != nullptr; ++uri) uris.emplace_back(*uri);
    g_strfreev(list);
  }
  // Taken before the paths are moved away, the flag below tells the drag's source whether the drop
  // succeeded: a list with no local file ends it as failed.
  std::vector<std::string> paths = paths_from_uris(uris);
  const bool any = !paths.empty();
  // data() comes first in the condition so that the tracker always gets the paths. It returns
  // false for data that was requested during motion, and the drag then stays open.
  if (drop.tracker.data(std::move(paths)) && context == drop.drop_context) {
    drop.drop_context = nullptr;
    gtk_drag_finish(context, any ? TRUE : FALSE, FALSE, time);
  }
}

// Runs when the view lets go of its object data. The idle call holds a pointer to this object and
// must be removed before the delete.
void free_view_drop(gpointer data) {
  auto* drop = static_cast<ViewDrop*>(data);
  cancel_leave(*drop);
  delete drop;
}

}  // namespace

std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    // In a text/uri-list, lines that begin with '#' are comments.
    if (uri.empty() || uri.front() == '#') continue;
    GError* error = nullptr;
    gchar* hostname = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &hostname, &error);
    if (path == nullptr) {
      g_clear_error(&error);
      continue;
    }
    // A file of another machine is no path here.
    const bool local = hostname == nullptr || g_strcmp0(hostname, "localhost") == 0 ||
                       g_strcmp0(hostname, g_get_host_name()) == 0;
    if (local) paths.emplace_back(path);
    g_free(hostname);
    g_free(path);
  }
  return paths;
}

json FileDropTracker::payload(std::string_view type) const {
  json event = {{"type", type}};
  if (type != "leave") {
    event["paths"] = m_paths;
    event["position"] = {{"x", m_position.x}, {"y", m_position.y}};
  }
  return event;
}

// While a drop waits for its data only the position is updated, so no "over" can slip in before
// the "drop".
bool FileDropTracker::motion(FileDropPosition position) {
  m_position = position;
  if (m_drop_pending) return false;
  m_leave_pending = false;
  const bool entered = !m_inside;
  m_inside = true;
  m_emit(payload(entered ? "enter" : "over"));
  return entered;
}

bool FileDropTracker::data(std::vector<std::string> paths) {
  m_paths = std::move(paths);
  if (!m_drop_pending) return false;
  // Emitted before the state is cleared, because payload() reads m_paths.
  m_emit(payload("drop"));
  m_drop_pending = false;
  m_inside = false;
  m_leave_pending = false;
  m_paths.clear();
  return true;
}

void FileDropTracker::reset() {
  m_inside = false;
  m_drop_pending = false;
  m_leave_pending = false;
  m_paths.clear();
}

// Keeps m_inside set and emits nothing; the "drop" event follows from data().
void FileDropTracker::drop(FileDropPosition position) {
  m_position = position;
  m_drop_pending = true;
  m_leave_pending = false;
}

void FileDropTracker::leave() {
  if (m_inside && !m_drop_pending) m_leave_pending = true;
}

void FileDropTracker::settle_leave() {
  if (!m_leave_pending) return;
  m_leave_pending = false;
  if (m_drop_pending) return;
  m_inside = false;
  m_paths.clear();
  m_emit(payload("leave"));
}

void attach_file_drop(WebKitWebView* view, FileDropTracker::Emit emit) {
  auto* drop = new ViewDrop{std::move(emit)};
  // The view owns the ViewDrop from here on, and the handlers below borrow it.
  g_object_set_data_full(G_OBJECT(view), "velto-file-drop", drop, free_view_drop);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), drop);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), drop);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), drop);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), drop);
}

}  // namespace velto::shell
