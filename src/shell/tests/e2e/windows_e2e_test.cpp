// End-to-end tests of windows: labels, events, closing, the run loop's exit, saved window states and the
// asset scheme.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "src/shell/tests/e2e/probe_page.h"
#include "src/shell/tests/e2e/shell_harness.h"

namespace velto::shell {
namespace {

using nlohmann::json;
using testing::script_json;
using testing::wait_for_page;
using testing::wait_until;

// Gives each test a directory named after the process and the test, so tests running side by side
// do not share saved window states.
class WindowsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() /
            ("velto-windows-e2e-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, since a stale state file
    // would change the sizes windows open with.
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // Records a failure and returns null when creation fails: gtest's ASSERT macros cannot be used
  // in a function that returns a value.
  std::unique_ptr<Application> start(AppContext context = testing::probe_context()) {
    ApplicationOptions options;
    options.ephemeral_storage = true;
    // The path stays the same for every start within one test, which lets a second application
    // read what the first one saved.
    options.window_state_path = (m_dir / ".window-state.json").string();
    auto created = Application::create(std::move(context), options);
    if (!created) {
      ADD_FAILURE() << created.error();
      return nullptr;
    }
    return std::move(*created);
  }

  std::filesystem::path m_dir;
};

// Holds copies, label included, so the events of a window can still be counted after it is gone.
struct Recorded {
  std::string label;
  WindowEventKind kind;
  int width, height;
};

TEST_F(WindowsE2E, LabelsAreUniqueAndClosingCanBeHeldBack) {
  auto app = start();
  std::vector<Recorded> events;
  bool hold = true;
  app->set_window_event_handler([&](Window& window, const WindowEvent& event) {
    events.push_back({window.label(), event.kind, event.width, event.height});
    // `hold` is captured by reference: flipping it in the test body changes the answer to the next
    // close request.
    if (event.kind == WindowEventKind::close_requested && hold) event.prevent_close();
  });
  auto first = app->create_window("main");
  ASSERT_TRUE(first);
  auto twice = app->create_window("main");
  // A label already in use comes back as an error, and the first window stays as it is.
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "a window with the label `main` already exists");
  EXPECT_FALSE(app->create_window(""));
  auto second = app->create_window("win-1");
  ASSERT_TRUE(second);

  (*second)->close();
  EXPECT_EQ(app->window("win-1"), *second) << "a held-back close keeps the window";
  hold = false;
  (*second)->close();
  EXPECT_EQ(app->window("win-1"), nullptr);
  // At least three events come from win-1 alone: the refused close request, the granted one and
  // the destruction.
  ASSERT_GE(events.size(), 3u);
  auto count = [&](const std::string& label, WindowEventKind kind) {
    return std::count_if(events.begin(), events.end(),
                         [&](const Recorded& r) { return r.label == label && r.kind == kind; });
  };
  EXPECT_EQ(count("win-1", WindowEventKind::close_requested), 2);
  EXPECT_EQ(count("win-1", WindowEventKind::destroyed), 1);
  // Only main is left, so the two refused creations added no window.
  EXPECT_EQ(app->windows().size(), 1u);

  // The new size arrives through the main loop, hence the wait. Any matching event will do, as
  // other sizes may be reported before it.
  gtk_window_resize((*first)->gtk_window(), 640, 480);
  EXPECT_TRUE(wait_until([&] {
    return std::any_of(events.begin(), events.end(), [](const Recorded& r) {
      return r.label == "main" && r.kind == WindowEventKind::resized && r.width == 640 && r.height == 480;
    });
  }));
  (*first)->focus();
  EXPECT_TRUE(wait_until([&] { return count("main", WindowEventKind::focused) > 0; }));
  EXPECT_TRUE((*first)->is_focused());
}

TEST_F(WindowsE2E, TheLoopEndsWhenTheLastWindowClosesUnlessHeldAndExitCarriesItsCode) {
  auto app = start();
  // Keeps the code of each exit request; an empty one means that no call to exit stood behind it.
  std::vector<std::optional<int>> asked;
  // Blocks until the loop ends and returns the code given to exit. The ASSERT inside leaves only
  // the handler, not the test.
  const int code = app->run([&](RunEvent& event) {
    switch (event.kind) {
      case RunEventKind::ready: {
        auto window = app->create_window("main");
        ASSERT_TRUE(window);
        (*window)->close();
        break;
      }
      case RunEventKind::exit_requested:
        asked.push_back(event.code);
        // Only the request without a code is refused. The refusal keeps the loop alive for
        // exit(7), whose own request has a code and passes.
        if (!event.code) {
          event.prevent_exit();  // the last window closed: stay, as background mode does
          std::thread{[&app] { app->exit(7); }}.detach();
        }
        break;
      case RunEventKind::exit:
        break;
    }
  });
  EXPECT_EQ(code, 7);
  // Two requests in order: the closed window's with no code, then the thread's with 7.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], std::nullopt);
  EXPECT_EQ(asked[1], 7);
  EXPECT_TRUE(app->windows().empty());
}

// Two applications run one after the other on the same state file. The inner scope ends the first
// before the file is read and the second starts.
TEST_F(WindowsE2E, ASavedStateComesBackWithItsLabelButVisibilityDoesNot) {
  {
    auto app = start();
    auto window = app->create_window("main");
    ASSERT_TRUE(window);
    gtk_window_resize((*window)->gtk_window(), 700, 500);
    gtk_window_move((*window)->gtk_window(), 40, 50);
    // Resizing and moving take effect through the main loop, so the window is destroyed only once
    // its state holds all four numbers that the file is compared with.
    ASSERT_TRUE(wait_until([&] {
      const WindowState& state = (*window)->state();
      return state.width == 700 && state.height == 500 && state.x == 40 && state.y == 50;
    })) << (*window)->state().width
        << "x" << (*window)->state().height;
    (*window)->destroy();
  }
  const WindowStates saved = load_window_states((m_dir / ".window-state.json").string());
  ASSERT_TRUE(saved.contains("main"));
  // Equality covers the three flags as well as the size and position.
  EXPECT_EQ(saved.at("main"), (WindowState{700, 500, 40, 50, false, true, false}));

  auto app = start();
  // Asks for a hidden window under the saved label: the option has to win over the saved state
  // here, while size and position still come from the file.
  WindowOptions hidden;
  hidden.visible = false;
  auto again = app->create_window("main", hidden);
  ASSERT_TRUE(again);
  EXPECT_FALSE((*again)->is_visible());
  (*again)->show();
  EXPECT_TRUE(wait_until([&] { return (*again)->inner_size() == std::pair(700, 500); }));
  // Declared outside the wait so that a failure can print the last position seen.
  int x = 0, y = 0;
  EXPECT_TRUE(wait_until([&] {
    gtk_window_get_position((*again)->gtk_window(), &x, &y);
    return x == 40 && y == 50;
  })) << x
      << "," << y;
  // Nothing was saved under win-2, so it opens at 800 by 600 and not at main's 700 by 500.
  auto other = app->create_window("win-2");
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->inner_size(), std::pair(800, 600)) << "another label keeps the defaults";
}

TEST_F(WindowsE2E, TheAssetSchemeServesOnlyWhatTheScopeAllows) {
  // Pages show local files as images (the policy lets asset: URLs into img-src only).
  const auto inside = m_dir / "allowed";
  std::filesystem::create_directories(inside);
  // Three pixels wide and two high: unequal sides, so a swapped width and height would show in the
  // result.
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
  gdk_pixbuf_fill(image, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(image, (inside / "icon.png").c_str(), "png", nullptr, nullptr));
  // The same picture as the allowed one, so only its place can explain a different answer.
  ASSERT_TRUE(gdk_pixbuf_save(image, (m_dir / "outside.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(image);
  auto app = start(testing::probe_context({(m_dir / "allowed").string() + "/**"}));
  auto window = app->create_window("main");
  ASSERT_TRUE(window);
  // The script below needs a loaded page. Testing `window.probe` first keeps the condition from
  // throwing while that object is still undefined.
  ASSERT_TRUE(wait_for_page(**window, "window.probe && probe.hello"));
  const std::string base = "asset://localhost" + m_dir.string();
  // Both image callbacks resolve the promise, so a refused load becomes a value in the array and
  // does not end the script early.
  const json got =
      script_json(**window,
                  "const load = (p) => new Promise((done) => {"
                  "  const img = new Image();"
                  "  img.onload = () => done([img.naturalWidth, img.naturalHeight]);"
                  "  img.onerror = () => done('refused');"
                  "  img.src = '" +
                      base +
                      "' + p; });"
                      "return [await load('/allowed/icon.png'), await load('/outside.png'),"
                      "  await load('/allowed/../outside.png'), await load('/allowed/none.png')];");
  // In order: the allowed file with its size, the file beside the allowed directory, the same file
  // reached through `..`, and a missing file within the scope, which looks just like a refusal to
  // the page.
  EXPECT_EQ(got, json::parse(R"([[3, 2], "refused", "refused", "refused"])")) << got;
}

}  // namespace
}  // namespace velto::shell
