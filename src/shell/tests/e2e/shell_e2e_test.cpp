// End-to-end tests of the window shell: real windows under a headless X server, real pages, the whole bridge.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spdlog/sinks/base_sink.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "host/base/log.h"
#include "src/shell/demo/demo_commands.h"
#include "src/shell/main_thread.h"
#include "src/shell/tests/e2e/probe_page.h"
#include "src/shell/tests/e2e/shell_harness.h"

namespace velto::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::near;
using testing::Pixel;
using testing::run_script_ok;
using testing::script_json;
using testing::wait_for_page;
using testing::wait_until;

// Keeps the log lines that the shell writes, so that tests can wait for a refusal to be reported.
class LogLines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes the sink's own mutex, because the shell may log from another thread while a test polls.
  // Lines are kept for the life of the process, so a test should look for a text that no earlier
  // test can have caused.
  bool contains(const std::string& text) {
    std::scoped_lock lock{mutex_};
    for (const std::string& line : m_lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 protected:
  // The base class calls this with `mutex_` already held, so locking it here would hang. The
  // payload is only a view into the message and has to be copied.
  void sink_it_(const spdlog::details::log_msg& message) override {
    m_lines.emplace_back(message.payload.data(), message.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> m_lines;
};

// Adds the sink once per process, on the first call; adding one for each test would store every
// line several times.
std::shared_ptr<LogLines> log_lines() {
  static std::shared_ptr<LogLines> s_lines = [] {
    auto lines = std::make_shared<LogLines>();
    host::base::log::add_sink(lines);
    return lines;
  }();
  return s_lines;
}

// Gives each test a directory of its own and one application. `start` has to come before `open`
// and `open_probe`, which use `m_app` unchecked.
class ShellE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test programs running side by side apart. The
    // directory is cleared first in case an earlier process with the same id left one behind.
    m_dir = std::filesystem::temp_directory_path() /
            ("velto-shell-e2e-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    log_lines();
  }
  void TearDown() override {
    // The application goes before the directory, since its window state file lies in there.
    m_app.reset();
    std::filesystem::remove_all(m_dir);
  }

  // Returns a reference, so a failure leaves nothing to return: the error is reported and the
  // whole test program ends, not just this test.
  Application& start(AppContext context) {
    ApplicationOptions options;
    options.ephemeral_storage = true;
    options.window_state_path = state_file();
    auto created = Application::create(std::move(context), options);
    if (!created) {
      ADD_FAILURE() << created.error();
      std::abort();
    }
    m_app = std::move(*created);
    return *m_app;
  }

  Window& open(const std::string& label, WindowOptions options = {}) {
    auto made = m_app->create_window(label, options);
    if (!made) {
      ADD_FAILURE() << made.error();
      std::abort();
    }
    return **made;
  }

  // Returns once the page's stream has delivered its first frame, so that events emitted
  // afterwards have a connected page to go to. The check is an EXPECT because ASSERT can only be
  // used in a function that returns void.
  Window& open_probe(const std::string& label = "main") {
    Window& window = open(label);
    EXPECT_TRUE(wait_for_page(window, "window.probe && window.probe.hello"))
        << "the probe page never connected";
    return window;
  }

  std::string state_file() const { return (m_dir / ".window-state.json").string(); }

  std::filesystem::path m_dir;
  std::unique_ptr<Application> m_app;
};

// ---- The web interface's first page ----

TEST_F(ShellE2E, TheInterfaceProvesTheBridgeOnScreen) {
  Application& app = start(velto_app_context());
  std::atomic<int> checks{0};
  demo::register_bridge_check(app, &checks);
  WindowOptions options;
  options.url = "index.html#bridge-check";
  options.decorations = false;
  options.background = Rgba{0x0e, 0x19, 0x25, 0xff};
  Window& window = open("main", options);

  ASSERT_TRUE(wait_for_page(window, "document.querySelector('#bridge-status')?.dataset.state === 'passed'"))
      << script_json(window, "return document.body.innerText;");
  EXPECT_EQ(checks.load(), 1);
  EXPECT_EQ(script_json(window, "return document.querySelector('#product').textContent.trim();"),
            "Velto 0.5.1");
  // The options above name no size, so this is the default one. The corner pixel read below, at
  // 795, 595, lies just inside it.
  EXPECT_EQ(window.inner_size(), std::pair(800, 600));

  // The status block is drawn in its "passed" colour in the real window, and the page's background around it.
  const json box =
      script_json(window, R"(const r = document.querySelector('#bridge-status').getBoundingClientRect();
      return {x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2)};)");
  ASSERT_TRUE(box.contains("x")) << box;
  const Pixel passed{0x1e, 0x8a, 0x4c}, background{0x0e, 0x19, 0x25};
  GdkPixbuf* shot = nullptr;
  // The document reaches its state before the window shows it, so each round takes a new picture
  // and frees the one before. The last picture is left over for the code below.
  const bool painted = wait_until([&] {
    if (shot) g_object_unref(shot);
    shot = testing::screenshot(window);
    auto centre = testing::pixel_at(shot, box["x"].get<int>(), box["y"].get<int>());
    auto corner = testing::pixel_at(shot, 795, 595);
    return centre && corner && near(*centre, passed) && near(*corner, background);
  });
  // Saved before the check that may fail, so that the picture its message names is there to look
  // at.
  if (shot) {
    gdk_pixbuf_save(shot, "shell_e2e_bridge_page.png", "png", nullptr, nullptr);
    g_object_unref(shot);
  }
  EXPECT_TRUE(painted) << "the window does not show the passed bridge (see shell_e2e_bridge_page.png)";
}

TEST_F(ShellE2E, ThePageRunsUnderTheContentSecurityPolicy) {
  start(velto_app_context());
  WindowOptions options;
  options.url = "index.html#bridge-check";
  Window& window = open("main", options);
  ASSERT_TRUE(wait_for_page(window, "document.querySelector('#bridge-status')"));
  // An inline script runs as soon as it is appended, so the flag can be read right away: had the
  // policy let the script through, it would be true. Fetching the page again is how the script
  // gets to see the policy header.
  const json result = script_json(window, R"(
      const script = document.createElement('script');
      script.textContent = 'window.inlineRan = true';
      document.head.append(script);
      const response = await fetch('/index.html');
      return {inlineRan: window.inlineRan === true, policy: response.headers.get('content-security-policy')};)");
  EXPECT_EQ(result["inlineRan"], false);
  const std::string policy = result["policy"].get<std::string>();
  EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-"), std::string::npos) << policy;
}

// ---- Commands ----

TEST_F(ShellE2E, CommandsRoundTripInlineAndAsTasks) {
  Application& app = start(testing::probe_context());
  app.register_command("echo", CommandMode::inline_,
                       [](Invocation call) { call.resolver.resolve(*call.json()); });
  app.register_command("where", CommandMode::task, [](Invocation call) {
    call.resolver.resolve({{"main", is_main_thread()}, {"window", call.window}});
  });
  app.register_command("bytes", CommandMode::inline_, [](Invocation call) {
    // The body holds either JSON or raw bytes, and `get_if` gives null for the former. The bytes
    // go back as an array of numbers, which the page can compare.
    const Bytes* bytes = std::get_if<Bytes>(&call.body);
    call.resolver.resolve(bytes ? json(*bytes) : json("no bytes"));
  });
  // Ends without using its resolver. The page must still get an error for an answer, or its
  // promise would stay open for good.
  app.register_command("silent", CommandMode::task, [](Invocation) {});
  app.register_command("fails", CommandMode::inline_, [](Invocation call) {
    call.resolver.reject({{"code", "sessionNotFound"}, {"message", "No session runs under t1"}});
  });
  // Returning false says that the command is not this handler's, and the call then goes on to end
  // as not found, as PTY_WRITE shows below.
  app.set_invoke_handler([](Invocation& call) {
    if (call.command != "from_the_dispatcher") return false;
    call.resolver.resolve("handled");
    return true;
  });
  Window& window = open_probe();

  const json got = script_json(window, R"(return {
      echo: await probe.call('echo', {a: [1, 'two'], b: null}),
      where: await probe.call('where'),
      bytes: await probe.callBytes('bytes', [0, 255, 7]),
      silent: await probe.call('silent'),
      fails: await probe.call('fails'),
      missing: await probe.call('PTY_WRITE'),
      dispatched: await probe.call('from_the_dispatcher'),
      version: await probe.call('plugin:app|version'),
      notAllowed: await probe.call('plugin:window|set_title'),
      notBuilt: await probe.call('plugin:menu|new'),
    };)");
  EXPECT_EQ(got["echo"], json::parse(R"({"ok":true,"value":{"a":[1,"two"],"b":null}})"));
  // `main` is false because a task command runs away from the main thread.
  EXPECT_EQ(got["where"], json::parse(R"({"ok":true,"value":{"main":false,"window":"main"}})"));
  EXPECT_EQ(got["bytes"], json::parse(R"({"ok":true,"value":[0,255,7]})"));
  EXPECT_EQ(got["silent"], json::parse(R"({"ok":false,"error":"Command silent ended without an answer"})"));
  EXPECT_EQ(
      got["fails"],
      json::parse(R"({"ok":false,"error":{"code":"sessionNotFound","message":"No session runs under t1"}})"));
  EXPECT_EQ(got["missing"], json::parse(R"({"ok":false,"error":"Command PTY_WRITE not found"})"));
  EXPECT_EQ(got["dispatched"], json::parse(R"({"ok":true,"value":"handled"})"));
  EXPECT_EQ(got["version"], json::parse(R"({"ok":true,"value":"0.5.1"})"));
  // Two different refusals: `set_title` is stopped by the window's capability, while `menu|new`
  // gets past that and finds no implementation behind it.
  EXPECT_EQ(
      got["notAllowed"],
      json::parse(R"({"ok":false,"error":"Command plugin:window|set_title is not allowed in window main"})"));
  EXPECT_EQ(
      got["notBuilt"],
      json::parse(
          R"({"ok":false,"error":"The window shell's menu plugin does not offer `new` in this version of Velto."})"));
}

TEST_F(ShellE2E, PluginCommandsFollowTheWindowsCapability) {
  start(testing::probe_context());
  // "other" fits neither "main" nor "win-*". Its page connects all the same, as the capability
  // decides about plugin commands and not about the stream.
  Window& other = open_probe("other");
  Window& extra = open_probe("win-1700000000000");
  EXPECT_EQ(script_json(other, "return await probe.call('plugin:app|name');"),
            json::parse(R"({"ok":false,"error":"Command plugin:app|name is not allowed in window other"})"));
  EXPECT_EQ(script_json(extra, "return await probe.call('plugin:app|name');"),
            json::parse(R"({"ok":true,"value":"Velto"})"));
}

TEST_F(ShellE2E, CallsWithoutTheWindowsTokenAreRefused) {
  Application& app = start(testing::probe_context());
  std::atomic<int> echoes{0};
  app.register_command("echo", CommandMode::inline_, [&](Invocation call) {
    ++echoes;
    call.resolver.resolve(nullptr);
  });
  Window& window = open_probe();
  // Posts to the message handler directly, going round `window.__veltoIpc`, which adds the token
  // for the page. The calls come without a token, with a wrong one of 32 zeros, and as an object
  // instead of a text; the two fetches try the stream in the same way.
  const json got = script_json(window, R"(
      const raw = window.webkit.messageHandlers.velto;
      const plain = JSON.parse(await raw.postMessage(JSON.stringify({page: probe.page, cmd: 'echo', args: {}})));
      const forged = JSON.parse(await raw.postMessage(
          JSON.stringify({page: probe.page, cmd: 'echo', args: {}, token: '0'.repeat(32)})));
      const notText = JSON.parse(await raw.postMessage({cmd: 'echo'}));
      const stream = await fetch('/__bridge/stream?page=other');
      const wrongToken = await fetch('/__bridge/stream?page=other&token=' + '0'.repeat(32));
      return {plain, forged, notText, stream: stream.status, wrongToken: wrongToken.status};)");
  const json refused =
      json::parse(R"({"ok":false,"error":"The call did not come from this window's page."})");
  EXPECT_EQ(got["plain"], refused);
  EXPECT_EQ(got["forged"], refused);
  EXPECT_EQ(got["notText"], json::parse(R"({"ok":false,"error":"The call is not a text."})"));
  EXPECT_EQ(got["stream"], 403);
  EXPECT_EQ(got["wrongToken"], 403);
  // A refused call must be turned away before its command runs, not merely be answered with an
  // error afterwards.
  EXPECT_EQ(echoes.load(), 0);
  EXPECT_EQ(script_json(window, "return (await probe.call('echo')).ok;"), true)
      << "the page's own calls still work";
}

// ---- Events and channels ----

TEST_F(ShellE2E, EventsAndChannelMessagesArriveInOrderFromAnyThread) {
  Application& app = start(testing::probe_context());
  app.register_command("stream", CommandMode::task, [&app](Invocation call) {
    auto channel = call.channel((*call.json())["onData"]);
    // The answer goes out before the messages: the channel goes on working after its call has been
    // resolved.
    call.resolver.resolve(channel.has_value());
    for (int i = 0; i < 50; ++i) {
      channel->send_json({{"i", i}});
      const std::uint8_t bytes[] = {static_cast<std::uint8_t>(i), 0, 255};
      channel->send_bytes(bytes);
    }
    app.emit("for-this-window", {{"n", 1}}, EventTarget::window(call.window));
    app.emit("for-another-window", 2, EventTarget::window("nobody"));
    channel->end();
    // Joined at once, so that this event is emitted after the channel's end and before the task
    // returns, which gives it a fixed place as the last frame.
    std::thread{[&app] { app.emit("for-everyone", "from a plain thread"); }}.join();
  });
  Window& window = open_probe();
  ASSERT_EQ(script_json(window, "return await probe.call('stream', {onData: probe.channel(9)});"),
            json::parse(R"({"ok":true,"value":true})"));
  // 50 rounds of two messages make 100 frames; the event for this window, the channel's end and
  // the event for everyone make 103. The event for "nobody" was emitted before the last two, so if
  // it had leaked in, it would be among the frames counted here.
  ASSERT_TRUE(wait_for_page(window, "probe.frames.length >= 103"));
  const json frames = script_json(window, "return probe.frames;");
  ASSERT_EQ(frames.size(), 103u) << frames;
  // Round `i` fills frames 2i and 2i + 1: round 7 is frame 14 with the JSON and frame 15 with the
  // bytes 7, 0, 255. The 0 and the 255 would not survive being handled as text.
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(frames[2 * i], (json{{"kind", 2}, {"channel", 9}, {"json", {{"i", i}}}}));
    EXPECT_EQ(frames[2 * i + 1], (json{{"kind", 3}, {"channel", 9}, {"bytes", {i, 0, 255}}}));
  }
  EXPECT_EQ(frames[100], json::parse(R"({"kind":1,"event":{"event":"for-this-window","target":"main",
                                         "payload":{"n":1}}})"));
  EXPECT_EQ(frames[101], json::parse(R"({"kind":4,"channel":9})"));
  EXPECT_EQ(frames[102], json::parse(R"({"kind":1,"event":{"event":"for-everyone","target":null,
                                         "payload":"from a plain thread"}})"));
}

TEST_F(ShellE2E, EventsGoToTheirWindowOnly) {
  Application& app = start(testing::probe_context());
  Window& first = open_probe("main");
  Window& second = open_probe("win-1");
  // The targeted event is sent first on purpose: if it reached "main" too, it would stand there
  // ahead of "all", so waiting for a single frame in that window is enough.
  app.emit("only-second", 1, EventTarget::window("win-1"));
  app.emit("all", 2);
  ASSERT_TRUE(wait_for_page(second, "probe.frames.length >= 2"));
  ASSERT_TRUE(wait_for_page(first, "probe.frames.length >= 1"));
  EXPECT_EQ(script_json(first, "return probe.frames.map(f => f.event.event);"), json::parse(R"(["all"])"));
  EXPECT_EQ(script_json(second, "return probe.frames.map(f => f.event.event);"),
            json::parse(R"(["only-second","all"])"));
}

TEST_F(ShellE2E, AReloadedPageGetsNoChannelOfThePageBefore) {
  Application& app = start(testing::probe_context());
  // Keeps the channel beyond its call, so that the test can use it both before and after the
  // reload.
  std::optional<Channel> kept;
  app.register_command("keep", CommandMode::inline_, [&](Invocation call) {
    kept = call.channel((*call.json())["onData"]);
    call.resolver.resolve(nullptr);
  });
  Window& window = open_probe();
  ASSERT_TRUE(script_json(window, "return (await probe.call('keep', {onData: probe.channel(1)})).ok;"));
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept->send_json("before"));
  ASSERT_TRUE(wait_for_page(window, "probe.frames.length === 1"));

  // The query tells the new page from the old one. Without it the wait could be satisfied by the
  // old page, whose `probe.hello` is still true.
  window.load("index.html?again");
  ASSERT_TRUE(wait_for_page(window, "location.search === '?again' && window.probe && probe.hello"));
  EXPECT_FALSE(kept->send_json("after")) << "the channel belonged to the page before";
  // Serves as a marker: had "after" been delivered to the new page, it would come before this
  // event in the list compared below.
  app.emit("after-reload", nullptr);
  ASSERT_TRUE(wait_for_page(window, "probe.frames.length >= 1"));
  EXPECT_EQ(script_json(window, "return probe.frames;"),
            json::parse(R"([{"kind":1,"event":{"event":"after-reload","target":null,"payload":null}}])"));
}

// ---- Where windows may go ----

TEST_F(ShellE2E, WindowsStayOnTheApplicationsOrigin) {
  Application& app = start(testing::probe_context());
  Window& window = open_probe();
  EXPECT_EQ(script_json(window, "return window.open('https://example.com/') === null;"), true);
  // Setting the location returns before the navigation has been decided on, so the test waits for
  // the refusal to show up in the log.
  ASSERT_TRUE(run_script_ok(window, "location.href = 'https://example.com/';"));
  ASSERT_TRUE(wait_until([] { return log_lines()->contains("navigation to https://example.com/ refused"); }));
  // The same rule holds for a frame inside the page, here with a data address that needs no
  // network.
  ASSERT_TRUE(run_script_ok(window, R"(const frame = document.createElement('iframe');
      frame.src = 'data:text/html,<p>foreign</p>'; document.body.append(frame);)"));
  ASSERT_TRUE(wait_until([] { return log_lines()->contains("navigation to data:text/html"); }));
  EXPECT_STREQ(webkit_web_view_get_uri(window.web_view()), "velto://localhost/index.html");
  // The `window.open` above must not have added a window to the application either.
  EXPECT_EQ(app.windows().size(), 1u);
  EXPECT_EQ(script_json(window, "return probe.hello;"), true) << "the page is still the one that was loaded";
}

}  // namespace
}  // namespace velto::shell
