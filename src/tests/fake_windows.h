// FakeWindows: windows for the lifecycle tests. Each window keeps the events
// it was sent and may react to them on a thread of its own, as a page answers
// through its commands; visibility, hiding, the last active window and the
// exit request are recorded for the test to look at.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/windows/windows.h"

namespace velto::test {

// An emission to every window is stored once with the label "*", not once for each window, so
// counting entries counts calls.
struct SentEvent {
  std::string label;  // "*" for an emission to every window
  std::string event;
  nlohmann::ordered_json payload;
};

// One mutex guards all the state, because reactions run on other threads and may call back into
// this object. The public methods take the lock; find and react expect it to be held. The mutex is
// not recursive, so a method holding it must not call another public one.
class FakeWindows final : public Windows {
 public:
  // Runs on a thread of its own for each event sent to the window.
  using Reaction =
      std::function<void(const std::string& label, const std::string& event, const nlohmann::ordered_json&)>;

  // Waits in the destructor's body, while all members are still alive, since a running reaction
  // may be using them.
  ~FakeWindows() override { join_reactions(); }

  void open(const std::string& label, Reaction reaction = {}, bool visible = true) {
    std::scoped_lock lock{m_mutex};
    m_windows.push_back(Window{label, std::move(reaction), visible});
  }
  // Reactions already started for the window carry on, as their threads hold copies of what they
  // need.
  void close(const std::string& label) {
    std::scoped_lock lock{m_mutex};
    std::erase_if(m_windows, [&](const Window& window) { return window.label == label; });
  }
  void set_last_active(std::optional<std::string> label) {
    std::scoped_lock lock{m_mutex};
    m_last_active = std::move(label);
  }
  // A window whose visibility cannot be read.
  void set_unreadable(const std::string& label) {
    std::scoped_lock lock{m_mutex};
    if (auto* window = find(label)) window->unreadable = true;
  }
  // Stays in force for every later hide(), whatever the label, and the window keeps its
  // visibility.
  void fail_hide(std::string text) {
    std::scoped_lock lock{m_mutex};
    m_hide_failure = std::move(text);
  }

  // Moves the threads out under the lock and joins them after releasing it, when `threads` is
  // destroyed. Joining with the lock held would deadlock with a reaction that calls a method here.
  // Reactions started after the swap are not waited for by this call. A reaction must not call it,
  // as it could wait for itself.
  void join_reactions() {
    std::vector<std::jthread> threads;
    {
      std::scoped_lock lock{m_mutex};
      threads.swap(m_reactions);
    }
  }

  std::vector<SentEvent> sent() const {
    std::scoped_lock lock{m_mutex};
    return m_sent;
  }
  // Takes no lock of its own, since sent() does and returns a copy that can be filtered freely.
  // Emissions to every window are included under "*".
  std::vector<SentEvent> sent_named(const std::string& event) const {
    auto all = sent();
    std::erase_if(all, [&](const SentEvent& sent) { return sent.event != event; });
    return all;
  }
  std::vector<int> exit_codes() const {
    std::scoped_lock lock{m_mutex};
    return m_exit_codes;
  }
  // Emissions ("emit <label> <event>") and window requests, in order.
  std::vector<std::string> journal() const {
    std::scoped_lock lock{m_mutex};
    return m_journal;
  }
  int show_main_window_calls() const {
    std::scoped_lock lock{m_mutex};
    return m_show_main_window_calls;
  }
  bool visible(const std::string& label) {
    std::scoped_lock lock{m_mutex};
    const auto* window = find(label);
    return window && window->visible;
  }
  void set_visible(const std::string& label, bool visible) {
    std::scoped_lock lock{m_mutex};
    if (auto* window = find(label)) window->visible = visible;
  }

  // Windows
  std::vector<std::string> labels() override {
    std::scoped_lock lock{m_mutex};
    std::vector<std::string> labels;
    for (const auto& window : m_windows) labels.push_back(window.label);
    return labels;
  }
  std::optional<std::string> last_active_window() override {
    std::scoped_lock lock{m_mutex};
    return m_last_active;
  }
  // An unknown label is an error and leaves no trace in the records. Otherwise the event is
  // recorded before the reaction starts, and the reaction's thread has to wait for this lock
  // before it can use the object. An event "x" for "main" is journalled as "emit main x".
  host::base::Result<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                const nlohmann::ordered_json& payload) override {
    std::scoped_lock lock{m_mutex};
    auto* window = find(label);
    if (!window) return std::string{"no window "} + std::string{label};
    m_sent.push_back(SentEvent{std::string{label}, std::string{event}, payload});
    m_journal.push_back("emit " + std::string{label} + " " + std::string{event});
    react(*window, std::string{event}, payload);
    return host::base::Result<void, std::string>::success();
  }
  // Succeeds without windows too, and is still recorded. A reaction receives its own window's
  // label, not "*".
  void emit_to_all(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::scoped_lock lock{m_mutex};
    m_sent.push_back(SentEvent{"*", std::string{event}, payload});
    m_journal.push_back("emit * " + std::string{event});
    for (auto& window : m_windows) react(window, std::string{event}, payload);
  }
  // Unknown, unreadable and hidden windows all give false, so a caller cannot tell them apart.
  bool is_visible(std::string_view label) override {
    std::scoped_lock lock{m_mutex};
    const auto* window = find(label);
    return window && !window->unreadable && window->visible;
  }
  // Hiding an unknown label counts as success; the error comes solely from fail_hide().
  host::base::Result<void, std::string> hide(std::string_view label) override {
    std::scoped_lock lock{m_mutex};
    if (m_hide_failure) return *m_hide_failure;
    if (auto* window = find(label)) window->visible = false;
    return host::base::Result<void, std::string>::success();
  }
  // Shows every window, not a particular one, and first adds "win-new" without a reaction if there
  // is none.
  void show_main_window() override {
    std::scoped_lock lock{m_mutex};
    ++m_show_main_window_calls;
    m_journal.push_back("show_main_window");
    if (m_windows.empty()) m_windows.push_back(Window{"win-new", {}, true});
    for (auto& window : m_windows) window.visible = true;
  }
  // Records the code and returns, so the test process goes on and can check what was requested.
  void exit(int code) override {
    std::scoped_lock lock{m_mutex};
    m_exit_codes.push_back(code);
  }

 private:
  struct Window {
    std::string label;
    Reaction reaction;
    bool visible = true;
    bool unreadable = false;
  };

  // The pointer leads into the vector, so it is valid only while the lock is held and no window is
  // added or removed.
  Window* find(std::string_view label) {
    auto found = std::find_if(m_windows.begin(), m_windows.end(),
                              [&](const Window& window) { return window.label == label; });
    return found == m_windows.end() ? nullptr : &*found;
  }
  // The thread gets copies of the reaction, label, event and payload, because the window may be
  // closed and the caller's payload gone before it runs.
  void react(const Window& window, std::string event, const nlohmann::ordered_json& payload) {
    if (!window.reaction) return;
    m_reactions.emplace_back([reaction = window.reaction, label = window.label, event = std::move(event),
                              payload] { reaction(label, event, payload); });
  }

  mutable std::mutex m_mutex;
  std::vector<Window> m_windows;
  std::optional<std::string> m_last_active;
  std::optional<std::string> m_hide_failure;
  std::vector<SentEvent> m_sent;
  std::vector<std::string> m_journal;
  std::vector<int> m_exit_codes;
  int m_show_main_window_calls = 0;
  // Declared last and therefore destroyed first, so threads still held here are joined before the
  // other members go.
  std::vector<std::jthread> m_reactions;
};

}  // namespace velto::test
