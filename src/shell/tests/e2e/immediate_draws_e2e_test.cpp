// A window's changes drawn as they come, in a real window of a headless X server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>

#include "src/shell/immediate_draws.h"

namespace velto::shell {
namespace {

class ImmediateDrawsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    m_area = gtk_drawing_area_new();
    gtk_widget_set_size_request(m_area, 200, 100);
    gtk_container_add(GTK_CONTAINER(m_window), m_area);
    g_signal_connect(m_area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                       ++*static_cast<int*>(data);
                       return FALSE;
                     }),
                     &m_draws);
  }
  void TearDown() override {
    if (m_window) gtk_widget_destroy(m_window);
  }

  // Runs the main loop until the area was drawn `count` times, for ten seconds at most.
  bool drawn(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (m_draws < count && std::chrono::steady_clock::now() < deadline)
      g_main_context_iteration(nullptr, TRUE);
    return m_draws >= count;
  }

  // Runs whatever the main loop has ready now, without waiting for any timer.
  void run_ready() {
    for (int turn = 0; turn < 100 && g_main_context_iteration(nullptr, FALSE); ++turn) {
    }
  }

  GtkWidget* m_window = nullptr;
  GtkWidget* m_area = nullptr;
  int m_draws = 0;
};

TEST_F(ImmediateDrawsE2E, AChangeRightAfterADrawingIsDrawnWithoutWaitingForTheNextFrame) {
  draw_changes_at_once(m_area);
  gtk_widget_show_all(m_window);
  ASSERT_TRUE(drawn(1));
  // Right after a drawing the frame clock would hold the next one back for a display refresh.
  for (int change = 0; change < 3; ++change) {
    const int before = m_draws;
    gtk_widget_queue_draw(m_area);
    run_ready();
    EXPECT_EQ(m_draws, before + 1) << "change " << change;
  }
}

TEST_F(ImmediateDrawsE2E, AWidgetRealizedBeforeIsFollowedToo) {
  gtk_widget_show_all(m_window);
  ASSERT_TRUE(drawn(1));
  draw_changes_at_once(m_area);
  const int before = m_draws;
  gtk_widget_queue_draw(m_area);
  run_ready();
  EXPECT_EQ(m_draws, before + 1);
}

}  // namespace
}  // namespace velto::shell
