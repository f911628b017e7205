// The carets' blinking, through the display's real GTK settings (the web views follow these).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "src/shell/caret_blink.h"

namespace velto::shell {
namespace {

struct Blink {
  bool on;
  int time_ms;
};

// Remembers the desktop's values before a test makes its `CaretBlink`, so that `desktops()` can
// later tell whether they came back.
class CaretBlinkE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    m_settings = gtk_settings_get_default();
    m_desktop = now();
  }

  Blink now() const {
    gboolean on = FALSE;
    gint time = 0;
    g_object_get(m_settings, "gtk-cursor-blink", &on, "gtk-cursor-blink-time", &time, nullptr);
    return {on != FALSE, time};
  }
  // Steady means blinking left on with the longest time an int holds: 2147483647 ms, more than 24
  // days.
  bool steady() const { return now().on && now().time_ms == G_MAXINT; }
  bool desktops() const { return now().on == m_desktop.on && now().time_ms == m_desktop.time_ms; }

  GtkSettings* m_settings = nullptr;
  Blink m_desktop{};
};

TEST_F(CaretBlinkE2E, CaretsBlinkAsTheDesktopSaysOnlyWhileTheFocusedFieldShowsOne) {
  ASSERT_TRUE(m_desktop.on) << "GTK blinks by default";
  CaretBlink blink{m_settings};
  EXPECT_TRUE(blink.blinking());
  EXPECT_TRUE(desktops());

  blink.set_caret_shown(false);
  EXPECT_FALSE(blink.blinking());
  EXPECT_TRUE(steady());
  // Saying the same again must not make the steady values pass for the desktop's; the return to
  // `desktops()` below would then fail.
  blink.set_caret_shown(false);
  EXPECT_TRUE(steady());

  blink.set_caret_shown(true);
  EXPECT_TRUE(blink.blinking());
  EXPECT_TRUE(desktops());
}

TEST_F(CaretBlinkE2E, ADesktopThatDoesNotBlinkGetsASteadyCaret) {
  // With blinking off the web view redraws the caret at every frame.
  g_object_set(m_settings, "gtk-cursor-blink", FALSE, nullptr);
  {
    CaretBlink blink{m_settings};
    EXPECT_TRUE(steady());
    blink.set_caret_shown(true);
    EXPECT_TRUE(steady());
  }
  // The settings object is shared by the whole process, so without this reset a later test would
  // remember blinking as off. It comes after the block, when `blink` has already been destroyed.
  gtk_settings_reset_property(m_settings, "gtk-cursor-blink");
}

TEST_F(CaretBlinkE2E, GivesTheDesktopItsSettingsBackWhenDestroyed) {
  {
    CaretBlink blink{m_settings};
    blink.set_caret_shown(false);
    ASSERT_TRUE(steady());
  }
  EXPECT_TRUE(desktops());
}

}  // namespace
}  // namespace velto::shell
