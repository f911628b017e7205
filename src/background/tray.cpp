/*
 * Shows tray icons through an indicator library that is opened with dlopen when the first icon is
 * added. add_icon builds a Shown, which ties the indicator to its menu and handler, and puts it in
 * a table keyed by icon id. A click on a menu item finds its Shown through data attached to the
 * widget and calls the handler with the item's id. Taking a Shown out of the table and destroying
 * it removes the icon, and the mutex is held only around the table itself.
 */
#include "src/background/tray.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

namespace velto {

namespace {

// The library's enumerations, as its interface fixes them.
constexpr int k_category_application_status = 0;
constexpr int k_status_active = 1;

// Casts the symbol's address to the type of `fn`, so the pointer types declared in
// IndicatorLibrary must match the library's real signatures; nothing checks them.
template <class Fn>
bool resolve(void* handle, const char* symbol, Fn& fn) {
  fn = reinterpret_cast<Fn>(::dlsym(handle, symbol));
  return fn != nullptr;
}

}  // namespace

host::base::Result<std::shared_ptr<IndicatorLibrary>, std::string> load_indicator_library(
    std::span<const char* const> names) {
  std::string tried;
  for (const char* name : names) {
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // dlerror describes the latest failure only, so its text is taken before the next name is
      // tried. Two failures come out as "first text; second text".
      tried += std::string{tried.empty() ? "" : "; "} + ::dlerror();
      continue;
    }
    // Never unloaded: GTK keeps the library's types registered.
    auto library = std::make_shared<IndicatorLibrary>();
    library->handle = handle;
    library->name = name;
    if (resolve(handle, "app_indicator_new", library->indicator_new) &&
        resolve(handle, "app_indicator_set_status", library->set_status) &&
        resolve(handle, "app_indicator_set_menu", library->set_menu) &&
        resolve(handle, "app_indicator_set_title", library->set_title))
      return library;
    tried += std::string{tried.empty() ? "" : "; "} + name + " lacks an entry point";
  }
  return "no tray library could be loaded (" + tried + ")";
}

// One icon on the desktop: the indicator and its menu, with the handler the
// menu's items call.
struct IndicatorTray::Shown {
  // Shares the table of entry points with the tray. Dropping the last reference frees the table
  // but does not close the library.
  std::shared_ptr<IndicatorLibrary> library;
  void* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::function<void(const std::string&)> on_menu;
  // Each id has its own allocation, because the signal keeps a pointer to the string, which must
  // stay put when the vector grows.
  std::vector<std::unique_ptr<std::string>> item_ids;  // the items' signal data

  ~Shown() {
    if (indicator != nullptr) g_object_unref(indicator);  // takes the icon off the desktop
    if (menu != nullptr) gtk_widget_destroy(menu);
  }
};

// Defined here because destroying the icon table needs the complete Shown, which the header only
// declares.
IndicatorTray::IndicatorTray() = default;
IndicatorTray::~IndicatorTray() = default;

bool IndicatorTray::has_icon(std::string_view id) {
  std::scoped_lock lock{m_icons_mutex};
  return m_icons.find(id) != m_icons.end();
}

host::base::Result<void, std::string> IndicatorTray::add_icon(Icon icon) {
  // A failed load leaves m_library empty, so the next add_icon tries again.
  if (!m_library) {
    auto loaded = load_indicator_library();
    if (!loaded) return std::move(loaded).error();
    m_library = std::move(loaded).value();
  }
  auto shown = std::make_unique<Shown>();
  shown->library = m_library;
  shown->on_menu = std::move(icon.on_menu);

  shown->menu = gtk_menu_new();
  if (shown->menu == nullptr) return std::string{"the tray menu could not be made"};
  g_object_ref_sink(shown->menu);
  for (const auto& item : icon.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    if (widget == nullptr) return "the menu item " + item.id + " could not be made";
    shown->item_ids.push_back(std::make_unique<std::string>(item.id));
    // The pointer stays valid when `shown` is moved into the table, since only the owning
    // unique_ptr moves, not the object.
    g_object_set_data(G_OBJECT(widget), "velto-shown", shown.get());
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer id) {
                       auto* owner = static_cast<Shown*>(g_object_get_data(G_OBJECT(widget), "velto-shown"));
                       if (owner && owner->on_menu) owner->on_menu(*static_cast<std::string*>(id));
                     }),
                     shown->item_ids.back().get());
    gtk_menu_shell_append(GTK_MENU_SHELL(shown->menu), widget);
  }
  gtk_widget_show_all(shown->menu);

  const std::string image = icon.image ? icon.image->string() : std::string{};
  shown->indicator = m_library->indicator_new(icon.id.c_str(), image.c_str(), k_category_application_status);
  if (shown->indicator == nullptr) return std::string{"the tray icon could not be made"};
  m_library->set_title(shown->indicator, icon.tooltip.c_str());
  m_library->set_menu(shown->indicator, shown->menu);
  m_library->set_status(shown->indicator, k_status_active);
  // Declared outside the block so that an icon with the same id is destroyed after the lock is
  // released.
  std::unique_ptr<Shown> replaced;
  {
    std::scoped_lock lock{m_icons_mutex};
    if (auto found = m_icons.find(icon.id); found != m_icons.end()) replaced = std::move(found->second);
    m_icons.insert_or_assign(icon.id, std::move(shown));
  }
  return host::base::Result<void, std::string>::success();
}

void IndicatorTray::remove_icon(std::string_view id) {
  // Taken off the desktop outside the lock.
  std::unique_ptr<Shown> removed;
  // Locals are destroyed in reverse order: the lock, declared after `removed`, is released first,
  // and only then does the icon go.
  std::scoped_lock lock{m_icons_mutex};
  if (auto found = m_icons.find(id); found != m_icons.end()) {
    removed = std::move(found->second);
    m_icons.erase(found);
  }
}

}  // namespace velto
