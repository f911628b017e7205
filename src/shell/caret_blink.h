// The blinking of the text carets in the web views.
//
// The web view blinks the caret of its focused text field for as long as the field has the focus, and every
// blink costs the window a frame. A terminal's input field is such a field, focused all the time and never
// seen: its caret alone would keep an idle window drawing. So the carets blink as the desktop says only while
// the focused window's page says that its focused field shows a caret; otherwise the blink time is made too
// long to ever run out, which costs nothing.
//
// A desktop that turns blinking off gets a steady caret the same way: with blinking off, the web view redraws
// the caret at every frame of the display.
#pragma once

#include <gtk/gtk.h>

namespace velto::shell {

class CaretBlink {
 public:
  // Main thread. Follows `settings` (the display's settings) until destroyed, and gives them back then.
  explicit CaretBlink(GtkSettings* settings);
  ~CaretBlink();
  CaretBlink(const CaretBlink&) = delete;
  CaretBlink& operator=(const CaretBlink&) = delete;

  // Whether the focused field shows a caret. Carets are shown by default.
  void set_caret_shown(bool shown);

  // Whether carets blink now.
  bool blinking() const { return !m_steady; }

 private:
  static void on_setting_changed(GObject* object, GParamSpec* spec, gpointer data);
  void read_desktop();
  void apply();
  // Puts the desktop's own blinking back.
  void desktops();
  void steady();

  GtkSettings* m_settings;
  bool m_desktop_blinks = true;
  bool m_shown = true;
  bool m_steady = false;
  // Set while this writes the settings, whose change notices are then its own.
  bool m_writing = false;
};

}  // namespace velto::shell
