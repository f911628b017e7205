#include "src/shell/caret_blink.h"

#include <string>

namespace velto::shell {
namespace {

// GTK's largest blink time, in milliseconds: close to a month for each half of a blink.
constexpr gint k_never = G_MAXINT;

constexpr const char* k_blink = "gtk-cursor-blink";
constexpr const char* k_time = "gtk-cursor-blink-time";
constexpr const char* k_timeout = "gtk-cursor-blink-timeout";

}  // namespace

CaretBlink::CaretBlink(GtkSettings* settings) : m_settings{GTK_SETTINGS(g_object_ref(settings))} {
  read_desktop();
  for (const char* name : {k_blink, k_time, k_timeout}) {
    const std::string signal = std::string{"notify::"} + name;
    g_signal_connect(m_settings, signal.c_str(), G_CALLBACK(on_setting_changed), this);
  }
  m_last_input_us = g_get_monotonic_time();
  if (m_desktop_blinks) {
    arm(m_timeout_s);
  } else {
    steady();
  }
}

CaretBlink::~CaretBlink() {
  if (m_timer) g_source_remove(m_timer);
  g_signal_handlers_disconnect_by_data(m_settings, this);
  desktops();
  g_object_unref(m_settings);
}

void CaretBlink::read_desktop() {
  gboolean blinks = TRUE;
  gint timeout = 10;
  g_object_get(m_settings, k_blink, &blinks, k_timeout, &timeout, nullptr);
  m_desktop_blinks = blinks;
  m_timeout_s = timeout > 0 ? static_cast<unsigned>(timeout) : 1;
}

void CaretBlink::desktops() {
  m_steady = false;
  m_writing = true;
  gtk_settings_reset_property(m_settings, k_time);
  gtk_settings_reset_property(m_settings, k_blink);
  m_writing = false;
}

void CaretBlink::steady() {
  m_steady = true;
  m_writing = true;
  g_object_set(m_settings, k_blink, TRUE, k_time, k_never, nullptr);
  m_writing = false;
}

void CaretBlink::arm(unsigned seconds) {
  if (m_timer) g_source_remove(m_timer);
  m_timer = g_timeout_add_seconds(seconds, on_timeout, this);
}

void CaretBlink::input() {
  if (!m_desktop_blinks) return;
  m_last_input_us = g_get_monotonic_time();
  if (m_steady) desktops();
  // Every key press would otherwise make a new timer: the one running checks the time when it fires.
  if (!m_timer) arm(m_timeout_s);
}

gboolean CaretBlink::on_timeout(gpointer data) {
  auto* self = static_cast<CaretBlink*>(data);
  self->m_timer = 0;
  const std::int64_t quiet_us = g_get_monotonic_time() - self->m_last_input_us;
  const std::int64_t timeout_us = static_cast<std::int64_t>(self->m_timeout_s) * G_USEC_PER_SEC;
  if (quiet_us + G_USEC_PER_SEC / 2 < timeout_us) {
    self->arm(static_cast<unsigned>((timeout_us - quiet_us + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC));
  } else {
    self->steady();
  }
  return G_SOURCE_REMOVE;
}

void CaretBlink::on_setting_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<CaretBlink*>(data);
  if (self->m_writing) return;
  // The desktop changed its mind; what this set stays only while the carets are steady.
  const bool was_steady = self->m_steady;
  if (was_steady) self->desktops();
  self->read_desktop();
  if (!self->m_desktop_blinks) {
    if (self->m_timer) g_source_remove(self->m_timer);
    self->m_timer = 0;
    self->steady();
  } else if (was_steady) {
    self->steady();
  } else if (!self->m_timer) {
    self->arm(self->m_timeout_s);
  }
}

}  // namespace velto::shell
