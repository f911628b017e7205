// velto-page.so: the web process's end of a page's direct link to the application process.
//
// The web view carries a page's calls to the application and the application's frames back through its own
// process: a message to the UI process, that process's main loop, and for every chunk of the page's stream a
// URL-scheme read and another message back. This extension, loaded into the page's process, gives the top
// frame of an application page one Unix socket to the application instead, read and written on the page's own
// thread. It knows nothing of what goes over it: the page writes whole frames, and what arrives is handed to
// the page as it comes. The only frame it makes is the greeting, which carries the application's link token
// (from the initialization data, never shown to the page) so that the application knows the peer is its own
// web process.
//
// To the page the extension offers a hidden global object, `__veltoPageLink`, which the application's
// injected script takes and removes before any page script runs:
//   open(windowToken, pageId, onBytes, onClosed) -> boolean   connects and greets; false when it cannot
//   send(Uint8Array) -> boolean                                queues bytes; false when the link is closed
//   close()
// `onBytes(Uint8Array)` and `onClosed()` are called from a GLib source of the page's thread, outside the
// engine's own tasks: promise callbacks queued there run only at the engine's next task, unless the page's
// callback hands the bytes to a script run of their own (an event it dispatches). `onClosed` may also be
// called from inside `send`.

#include <errno.h>
#include <glib-unix.h>
#include <jsc/jsc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The greeting's frame kind; the application's link listener reads the same value.
constexpr std::uint8_t k_greeting_kind = 16;
// How much one read of the socket hands to the page at most.
constexpr std::size_t k_read_size = 256 * 1024;
// Bytes the page may leave waiting for the socket before `send` refuses more.
constexpr std::size_t k_send_limit = 16u << 20;

std::string s_socket_path;
std::string s_link_token;

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xffu));
}

// Text as a JSON string literal; the tokens and page ids are plain, but nothing is assumed.
std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* at = text; *at; ++at) {
    const auto c = static_cast<unsigned char>(*at);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// One page load's link. Lives on the page's thread. The page holds it until it loads again, which closes it;
// the functions the page was given hold it until the engine collects them, so that a late call of an earlier
// load finds a closed link rather than freed memory.
struct Link {
  int refs = 1;
  int fd = -1;
  guint read_source = 0;
  guint write_source = 0;
  std::string pending;  // bytes the socket did not take yet
  JSCValue* on_bytes = nullptr;
  JSCValue* on_closed = nullptr;
  bool closed = true;
};

void link_shut(Link* link, bool tell);

gboolean on_writable(gint, GIOCondition, gpointer data) {
  auto* link = static_cast<Link*>(data);
  while (!link->pending.empty()) {
    const ssize_t sent = ::send(link->fd, link->pending.data(), link->pending.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (sent <= 0) {
      link->write_source = 0;
      link_shut(link, true);
      return G_SOURCE_REMOVE;
    }
    link->pending.erase(0, static_cast<std::size_t>(sent));
  }
  link->write_source = 0;
  return G_SOURCE_REMOVE;
}

bool link_write(Link* link, const std::uint8_t* data, std::size_t size) {
  if (link->closed) return false;
  std::size_t written = 0;
  if (link->pending.empty()) {
    while (written < size) {
      const ssize_t sent = ::send(link->fd, data + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (sent <= 0) {
        link_shut(link, true);
        return false;
      }
      written += static_cast<std::size_t>(sent);
    }
  }
  if (written == size) return true;
  if (link->pending.size() + (size - written) > k_send_limit) {
    // The application reads nothing: the link is of no more use than a closed one.
    link_shut(link, true);
    return false;
  }
  link->pending.append(reinterpret_cast<const char*>(data) + written, size - written);
  if (link->write_source == 0) link->write_source = g_unix_fd_add(link->fd, G_IO_OUT, on_writable, link);
  return true;
}

void call_quietly(JSCValue* function, JSCValue* argument) {
  if (!function) return;
  JSCValue* result = argument ? jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE)
                              : jsc_value_function_call(function, G_TYPE_NONE);
  if (result) g_object_unref(result);
  // An exception of the page's callback is the page's; it must not stay pending on the context.
  JSCContext* context = jsc_value_get_context(function);
  if (JSCException* exception = jsc_context_get_exception(context))
    g_warning("velto-page: the page's callback threw: %s", jsc_exception_get_message(exception));
  jsc_context_clear_exception(context);
}

gboolean on_readable(gint, GIOCondition condition, gpointer data) {
  auto* link = static_cast<Link*>(data);
  if (condition & G_IO_IN) {
    // One read at most per turn, so that the page's thread goes back to its own work between chunks.
    static std::uint8_t buffer[k_read_size];
    ssize_t got = -1;
    do {
      got = ::recv(link->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (got > 0) {
      JSCValue* array = jsc_value_new_typed_array(jsc_value_get_context(link->on_bytes),
                                                  JSC_TYPED_ARRAY_UINT8, static_cast<gsize>(got));
      gsize length = 0;
      void* into = jsc_value_typed_array_get_data(array, &length);
      std::memcpy(into, buffer, static_cast<std::size_t>(got));
      call_quietly(link->on_bytes, array);
      g_object_unref(array);
      return G_SOURCE_CONTINUE;
    }
  }
  // The end, or an error: the page goes back to the web view's own road.
  link->read_source = 0;
  link_shut(link, true);
  return G_SOURCE_REMOVE;
}

void link_shut(Link* link, bool tell) {
  if (link->closed) return;
  link->closed = true;
  if (link->read_source) g_source_remove(link->read_source);
  if (link->write_source) g_source_remove(link->write_source);
  link->read_source = link->write_source = 0;
  link->pending.clear();
  if (link->fd >= 0) ::close(link->fd);
  link->fd = -1;
  JSCValue* on_closed = link->on_closed;
  link->on_closed = nullptr;
  if (link->on_bytes) g_object_unref(link->on_bytes);
  link->on_bytes = nullptr;
  if (on_closed) {
    if (tell) call_quietly(on_closed, nullptr);
    g_object_unref(on_closed);
  }
}

Link* link_ref(Link* link) {
  ++link->refs;
  return link;
}

void link_unref(gpointer data) {
  auto* link = static_cast<Link*>(data);
  if (--link->refs == 0) {
    link_shut(link, false);
    delete link;
  }
}

// The page's own reference: a new load, or the page's end, closes the link.
void link_release(gpointer data) {
  link_shut(static_cast<Link*>(data), false);
  link_unref(data);
}

int connect_socket() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (s_socket_path.empty() || s_socket_path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, s_socket_path.c_str(), s_socket_path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

gboolean link_open(const char* window_token, const char* page_id, JSCValue* on_bytes, JSCValue* on_closed,
                   gpointer data) {
  auto* link = static_cast<Link*>(data);
  if (!link->closed || !window_token || !page_id || !jsc_value_is_function(on_bytes) ||
      !jsc_value_is_function(on_closed))
    return FALSE;
  const int fd = connect_socket();
  if (fd < 0) return FALSE;
  link->fd = fd;
  link->closed = false;
  link->on_bytes = JSC_VALUE(g_object_ref(on_bytes));
  link->on_closed = JSC_VALUE(g_object_ref(on_closed));
  const std::string body = "{\"link\":" + json_string(s_link_token.c_str()) +
                           ",\"window\":" + json_string(window_token) + ",\"page\":" + json_string(page_id) +
                           "}";
  std::string greeting;
  put_u32(greeting, static_cast<std::uint32_t>(1 + body.size()));
  greeting.push_back(static_cast<char>(k_greeting_kind));
  greeting += body;
  if (!link_write(link, reinterpret_cast<const std::uint8_t*>(greeting.data()), greeting.size()))
    return FALSE;
  link->read_source =
      g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, link);
  return TRUE;
}

gboolean link_send(JSCValue* bytes, gpointer data) {
  auto* link = static_cast<Link*>(data);
  if (!jsc_value_is_typed_array(bytes) || jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8)
    return FALSE;
  gsize length = 0;
  const auto* start = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(bytes, &length));
  return link_write(link, start, length) ? TRUE : FALSE;
}

void link_close(gpointer data) {
  link_shut(static_cast<Link*>(data), false);
}

bool is_application_page(WebKitWebPage* page) {
  const char* uri = webkit_web_page_get_uri(page);
  return uri && g_str_has_prefix(uri, "velto://");
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame) || !is_application_page(page)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* link = new Link{};
  g_object_set_data_full(G_OBJECT(page), "velto-page-link", link, link_release);
  JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
  auto add = [&](const char* name, GCallback callback, GType result, guint count, GType* types) {
    JSCValue* function =
        jsc_value_new_functionv(context, name, callback, link_ref(link), link_unref, result, count, types);
    jsc_value_object_set_property(object, name, function);
    g_object_unref(function);
  };
  GType open_types[] = {G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE};
  add("open", G_CALLBACK(link_open), G_TYPE_BOOLEAN, 4, open_types);
  GType send_types[] = {JSC_TYPE_VALUE};
  add("send", G_CALLBACK(link_send), G_TYPE_BOOLEAN, 1, send_types);
  add("close", G_CALLBACK(link_close), G_TYPE_NONE, 0, nullptr);
  jsc_context_set_value(context, "__veltoPageLink", object);
  g_object_unref(object);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* data) {
  // The data is (socket path, link token); anything else leaves the extension idle.
  auto* variant = const_cast<GVariant*>(data);
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(ss)"))) return;
  const char* path = nullptr;
  const char* token = nullptr;
  g_variant_get(variant, "(&s&s)", &path, &token);
  s_socket_path = path;
  s_link_token = token;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
