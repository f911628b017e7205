/*
 * Switches the caret between the desktop's own blinking and a blink time too long to run out.
 * Desktop changes and set_caret_shown both end in apply, which writes the settings only when the
 * wanted mode differs from the current one.
 */
#include "src/shell/caret_blink.h"

#include <string>

namespace velto::shell {
namespace {

// GTK's largest blink time, in milliseconds: close to a month for each half of a blink.
constexpr gint k_never = G_MAXINT;

constexpr const char* k_blink = "gtk-cursor-blink";
constexpr const char* k_time = "gtk-cursor-blink-time";

}  // namespace

CaretBlink::CaretBlink(GtkSettings* settings) : m_settings{GTK_SETTINGS(g_object_ref(settings))} {
  // Read before anything is written, while the value is still the desktop's own.
  read_desktop();
  for (const char* name : {k_blink, k_time}) {
    const std::string signal = std::string{"notify::"} + name;
    g_signal_connect(m_settings, signal.c_str(), G_CALLBACK(on_setting_changed), this);
  }
  apply();
}

CaretBlink::~CaretBlink() {
  // Disconnected before the reset below, so that its notices do not reach an object being
  // destroyed.
  g_signal_handlers_disconnect_by_data(m_settings, this);
  if (m_steady) desktops();
  g_object_unref(m_settings);
}

void CaretBlink::set_caret_shown(bool shown) {
  m_shown = shown;
  apply();
}

void CaretBlink::read_desktop() {
  gboolean blinks = TRUE;
  g_object_get(m_settings, k_blink, &blinks, nullptr);
  m_desktop_blinks = blinks;
}

void CaretBlink::apply() {
  const bool want_steady = !m_desktop_blinks || !m_shown;
  if (want_steady == m_steady) return;
  if (want_steady) {
    steady();
  } else {
    desktops();
  }
}

void CaretBlink::desktops() {
  m_steady = false;
  m_writing = true;
  // A reset drops the values set here, so the desktop's show through again, including any changed
  // meanwhile.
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

void CaretBlink::on_setting_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<CaretBlink*>(data);
  // Notices arrive during the write itself, so the flag is enough to tell them apart; without it,
  // the TRUE written by steady would be read back as the desktop's wish.
  if (self->m_writing) return;
  // The desktop changed its mind while its own settings were in place.
  self->read_desktop();
  self->apply();
}

}  // namespace velto::shell
