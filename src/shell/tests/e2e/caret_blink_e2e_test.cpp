// The carets' blink timeout, through the display's real GTK settings (the web views follow these).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>

#include "src/shell/caret_blink.h"
#include "src/shell/tests/e2e/shell_harness.h"

namespace velto::shell {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

struct Blink {
  bool on;
  int time_ms;
};

class CaretBlinkE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    m_settings = gtk_settings_get_default();
    m_desktop = now();
    // A short timeout keeps the test short; nothing here sets it but the test.
    g_object_set(m_settings, "gtk-cursor-blink-timeout", 1, nullptr);
  }
  void TearDown() override {
    if (m_settings) gtk_settings_reset_property(m_settings, "gtk-cursor-blink-timeout");
  }

  Blink now() const {
    gboolean on = FALSE;
    gint time = 0;
    g_object_get(m_settings, "gtk-cursor-blink", &on, "gtk-cursor-blink-time", &time, nullptr);
    return {on != FALSE, time};
  }
  bool steady() const { return now().on && now().time_ms == G_MAXINT; }
  bool desktops() const { return now().on == m_desktop.on && now().time_ms == m_desktop.time_ms; }

  GtkSettings* m_settings = nullptr;
  Blink m_desktop{};
};

TEST_F(CaretBlinkE2E, BlinksForTheTimeoutThenHoldsStillUntilTheNextInput) {
  ASSERT_TRUE(m_desktop.on) << "GTK blinks by default";
  CaretBlink blink{m_settings};
  EXPECT_TRUE(blink.blinking());
  EXPECT_TRUE(desktops());

  ASSERT_TRUE(wait_until([&] { return !blink.blinking(); }, 10s));
  EXPECT_TRUE(steady());

  blink.input();
  EXPECT_TRUE(blink.blinking());
  EXPECT_TRUE(desktops());
  ASSERT_TRUE(wait_until([&] { return !blink.blinking(); }, 10s));
  EXPECT_TRUE(steady());
}

TEST_F(CaretBlinkE2E, KeepsBlinkingWhileInputComes) {
  // Room for a slow machine between two inputs.
  g_object_set(m_settings, "gtk-cursor-blink-timeout", 2, nullptr);
  CaretBlink blink{m_settings};
  const auto end = std::chrono::steady_clock::now() + 2500ms;
  while (std::chrono::steady_clock::now() < end) {
    blink.input();
    wait_until([] { return false; }, 200ms);
    ASSERT_TRUE(blink.blinking());
  }
  EXPECT_TRUE(desktops());
  EXPECT_TRUE(wait_until([&] { return !blink.blinking(); }, 10s));
}

TEST_F(CaretBlinkE2E, ADesktopThatDoesNotBlinkGetsASteadyCaret) {
  g_object_set(m_settings, "gtk-cursor-blink", FALSE, nullptr);
  {
    CaretBlink blink{m_settings};
    EXPECT_FALSE(blink.blinking());
    EXPECT_TRUE(steady());
    blink.input();
    EXPECT_TRUE(steady());
  }
  gtk_settings_reset_property(m_settings, "gtk-cursor-blink");
}

TEST_F(CaretBlinkE2E, GivesTheDesktopItsSettingsBackWhenDestroyed) {
  {
    CaretBlink blink{m_settings};
    ASSERT_TRUE(wait_until([&] { return !blink.blinking(); }, 10s));
  }
  EXPECT_TRUE(desktops());
}

}  // namespace
}  // namespace velto::shell
