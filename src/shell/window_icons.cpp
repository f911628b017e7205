/*
 * Decodes the icon assets into pixbufs, gathers them in path order and hands the list to GTK as
 * the default for windows.
 */
#include "src/shell/window_icons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

namespace velto::shell {

namespace {

GdkPixbuf* decode(std::span<const std::uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* image = nullptr;
  if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    image = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf, so a reference of our own keeps it alive past the unref below;
    // the caller must release it.
    if (image) g_object_ref(image);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return image;
}

}  // namespace

int set_default_window_icons(const EmbeddedAssets& assets, std::span<const std::string> paths) {
  GList* images = nullptr;
  int count = 0;
  for (const std::string& path : paths) {
    auto asset = assets.get(path);
    if (!asset) continue;
    if (GdkPixbuf* image = decode(asset->bytes)) {
      images = g_list_append(images, image);
      ++count;
    }
  }
  // With nothing decoded, an earlier default stays in place.
  if (images) gtk_window_set_default_icon_list(images);
  g_list_free_full(images, g_object_unref);
  return count;
}

}  // namespace velto::shell
