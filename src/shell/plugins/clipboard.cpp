#include <gtk/gtk.h>

#include "src/shell/application.h"
#include "src/shell/plugins/args.h"
#include "src/shell/plugins/plugins.h"

namespace velto::shell::plugins {
namespace {

using nlohmann::json;

GtkClipboard* clipboard() {
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// The selection that a middle click pastes: what was last selected anywhere, in any program. GTK has it on
// X11 and on Wayland compositors with the primary-selection protocol; elsewhere it stays empty.
GtkClipboard* primary() {
  return gtk_clipboard_get(GDK_SELECTION_PRIMARY);
}

// The call waits in the clipboard's callback until the owner of the clipboard has answered.
struct Pending {
  Resolver resolver;
};

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<Pending> pending{static_cast<Pending*>(data)};
  if (text) {
    pending->resolver.resolve(std::string{text});
  } else {
    pending->resolver.reject("The clipboard holds no text.");
  }
}

// {width, height, rgba}: the pixels as Base64 of their RGBA bytes, row after row.
void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<Pending> pending{static_cast<Pending*>(data)};
  if (!pixbuf) {
    pending->resolver.reject("The clipboard holds no image.");
    return;
  }
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                     : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int row = 0; row < height; ++row) {
    bytes.append(reinterpret_cast<const char*>(pixels + static_cast<std::ptrdiff_t>(row) * stride),
                 static_cast<std::size_t>(width) * 4);
  }
  g_object_unref(rgba);
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  pending->resolver.resolve(json{{"width", width}, {"height", height}, {"rgba", encoded}});
  g_free(encoded);
}

}  // namespace

void add_clipboard_plugin(Application& app) {
  app.add_plugin("clipboard-manager", [](std::string_view command, Invocation& call) {
    if (command == "write_text") {
      auto text = text_arg(args_of(call), "text");
      if (!text) {
        call.resolver.reject("plugin:clipboard-manager|write_text takes the text to copy");
        return true;
      }
      gtk_clipboard_set_text(clipboard(), text->data(), static_cast<gint>(text->size()));
      // What was copied stays on the clipboard after Velto ends.
      gtk_clipboard_store(clipboard());
      call.resolver.resolve(nullptr);
    } else if (command == "read_text") {
      gtk_clipboard_request_text(clipboard(), on_text, new Pending{std::move(call.resolver)});
    } else if (command == "write_primary_text") {
      auto text = text_arg(args_of(call), "text");
      if (!text) {
        call.resolver.reject("plugin:clipboard-manager|write_primary_text takes the selected text");
        return true;
      }
      // Not stored beyond Velto's end: the primary selection belongs to whoever selects next.
      gtk_clipboard_set_text(primary(), text->data(), static_cast<gint>(text->size()));
      call.resolver.resolve(nullptr);
    } else if (command == "read_primary_text") {
      gtk_clipboard_request_text(primary(), on_text, new Pending{std::move(call.resolver)});
    } else if (command == "read_image") {
      gtk_clipboard_request_image(clipboard(), on_image, new Pending{std::move(call.resolver)});
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace velto::shell::plugins
