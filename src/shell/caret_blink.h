// The blinking of the text carets in the web views.
//
// The web view blinks the caret of its focused text field for as long as the field has the focus, and every
// blink costs the window a frame. A window whose focused field never loses the focus (the input of a
// terminal, for one) would then never stop drawing, even with nothing to show. GTK's own text fields blink for
// the desktop's blink timeout after the last key press or click and then show a steady caret; this gives the
// web views the same, through the GTK settings they follow: the blink time is made too long to ever run out
// until the next key press or click, which puts the desktop's own back.
//
// A desktop that turns blinking off gets a steady caret the same way, by a blink time that never runs out:
// with blinking off, the web view redraws the caret at every frame of the display.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace velto::shell {

class CaretBlink {
 public:
  // Main thread. Follows `settings` (the display's settings) until destroyed.
  explicit CaretBlink(GtkSettings* settings);
  ~CaretBlink();
  CaretBlink(const CaretBlink&) = delete;
  CaretBlink& operator=(const CaretBlink&) = delete;

  // A key press or click in a window: carets blink again, for the desktop's timeout from now.
  void input();

  // Whether carets blink now.
  bool blinking() const { return m_desktop_blinks && !m_steady; }

 private:
  static void on_setting_changed(GObject* object, GParamSpec* spec, gpointer data);
  static gboolean on_timeout(gpointer data);
  void read_desktop();
  // Puts the desktop's own blinking back.
  void desktops();
  void steady();
  void arm(unsigned seconds);

  GtkSettings* m_settings;
  bool m_desktop_blinks = true;
  unsigned m_timeout_s = 10;
  bool m_steady = false;
  // Set while this writes the settings, whose change notices are then its own.
  bool m_writing = false;
  std::int64_t m_last_input_us = 0;
  guint m_timer = 0;
};

}  // namespace velto::shell
