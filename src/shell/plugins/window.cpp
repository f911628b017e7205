/*
 * Lets pages read and control the application's windows through GTK and the Window class. A call
 * first finds its window by label, then runs through one chain of comparisons: queries resolve
 * with a value in their own branch, while requests share the last branch, which acts, resolves
 * with null and then closes or destroys if asked. The handler keeps a reference to the
 * application, so the application must outlive it.
 */
#include <gtk/gtk.h>

#include "src/shell/application.h"
#include "src/shell/plugins/args.h"
#include "src/shell/plugins/plugins.h"

namespace velto::shell::plugins {
namespace {

using nlohmann::json;

// Moves the window with the pointer, as a title bar would: the page of an undecorated window draws its own.
void start_dragging(Window& window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.gtk_window()));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Without a display, a seat or a pointer there is nothing to follow; the request ends quietly
  // and the page still gets its null.
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The drag is begun for button 1, the primary one, at the pointer's position on the root window,
  // which is the coordinate system GTK expects here.
  gtk_window_begin_move_drag(window.gtk_window(), 1, x, y, GDK_CURRENT_TIME);
}

json size_json(std::pair<int, int> size) {
  return {{"width", size.first}, {"height", size.second}};
}

}  // namespace

// The window commands act on the calling window, or on the window that "label" names.
void add_window_plugin(Application& app) {
  app.add_plugin("window", [&app](std::string_view command, Invocation& call) {
    // Answered before the lookup below, since it concerns no single window and must work whatever
    // label came with it.
    if (command == "get_all_windows") {
      json labels = json::array();
      for (Window* each : app.windows()) labels.push_back(each->label());
      call.resolver.resolve(labels);
      return true;
    }
    const std::string label = text_arg(args_of(call), "label").value_or(call.window);
    Window* window = app.window(label);
    if (!window) {
      call.resolver.reject("There is no window " + label + ".");
      return true;
    }
    GtkWindow* gtk = window->gtk_window();
    if (command == "is_maximized") {
      call.resolver.resolve(window->is_maximized());
    } else if (command == "is_minimized") {
      call.resolver.resolve(window->is_minimized());
    } else if (command == "is_visible") {
      call.resolver.resolve(window->is_visible());
    } else if (command == "is_focused") {
      call.resolver.resolve(window->is_focused());
    } else if (command == "is_decorated") {
      call.resolver.resolve(gtk_window_get_decorated(gtk) != FALSE);
    } else if (command == "is_resizable") {
      call.resolver.resolve(gtk_window_get_resizable(gtk) != FALSE);
    } else if (command == "is_closable" || command == "is_minimizable" || command == "is_maximizable" ||
               command == "is_enabled") {
      // These four are not looked up: the answer is true for every window.
      call.resolver.resolve(true);
    } else if (command == "is_fullscreen") {
      call.resolver.resolve(window->state().fullscreen);
    } else if (command == "is_always_on_top") {
      call.resolver.resolve(false);
    } else if (command == "inner_size" || command == "outer_size") {
      // Both names give the same size, just as the two position commands below share one position.
      call.resolver.resolve(size_json(window->inner_size()));
    } else if (command == "inner_position" || command == "outer_position") {
      int x = 0, y = 0;
      gtk_window_get_position(gtk, &x, &y);
      call.resolver.resolve({{"x", x}, {"y", y}});
    } else if (command == "scale_factor") {
      call.resolver.resolve(gtk_widget_get_scale_factor(GTK_WIDGET(gtk)));
    } else if (command == "title") {
      const char* title = gtk_window_get_title(gtk);
      // GTK returns null for a window without a title, and a std::string cannot be built from
      // null.
      call.resolver.resolve(std::string{title ? title : ""});
    } else if (command == "theme") {
      call.resolver.resolve(nullptr);
    } else {
      // The requests: answered first, because closing takes the window with it.
      if (command == "minimize") {
        window->minimize();
      } else if (command == "maximize") {
        window->maximize();
      } else if (command == "unmaximize") {
        window->unmaximize();
      } else if (command == "internal_toggle_maximize") {
        window->is_maximized() ? window->unmaximize() : window->maximize();
      } else if (command == "set_focus") {
        window->focus();
      } else if (command == "start_dragging") {
        start_dragging(*window);
      } else if (command == "internal_set_caret_shown") {
        app.set_caret_shown(*window, bool_arg(args_of(call), "shown", true));
      } else if (command != "close" && command != "destroy") {
        // An unknown name leaves before the resolve below, so the call is still unanswered when
        // the application gets false.
        return false;
      }
      call.resolver.resolve(nullptr);
      // The window pointer may be dead after either of these, so nothing may use it below them.
      if (command == "close") window->close();
      if (command == "destroy") window->destroy();
    }
    return true;
  });
}

}  // namespace velto::shell::plugins
