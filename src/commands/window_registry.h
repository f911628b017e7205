// The window registry: which window was active last (the one that gets what is meant for one window: actions
// from the command line, questions from terminals, update news) and which window claims which workspace, so
// that one workspace is shown in one window only.
//
// `WindowRegistry` is a managed state used from every thread: the window-event handler on the event-loop
// thread, the commands, the host connections. One lock guards both tables and is held for one operation
// alone, never while a window is focused, an event is emitted or another state's lock is taken.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::commands {

class WindowRegistry {
 public:
  // The window that gained the focus last, or none when no open window has had it.
  std::optional<std::string> last_active_window() const;
  // The window gained the focus: it moves to the end of the activation order.
  void note_focused(std::string_view label);
  // The window is gone: its claims and its place in the activation order go with it.
  void forget_window(std::string_view label);

  // The window that claims the workspace, or none.
  std::optional<std::string> owner_of(std::string_view workspace_id) const;
  // Grants the claim (none) when the workspace is unclaimed or already the caller's; otherwise the label of
  // the window that holds it, and the claim stays that window's.
  std::optional<std::string> claim_workspace(std::string_view workspace_id, std::string_view caller_label);
  // Removes the claim only when the caller holds it.
  void release_workspace(std::string_view workspace_id, std::string_view caller_label);

  // Copies of both tables, for tests and diagnostics.
  std::vector<std::string> labels() const;
  std::map<std::string, std::string, std::less<>> claims() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_labels;                         // activation order, the most recent last
  std::map<std::string, std::string, std::less<>> m_claims;  // workspace id -> window label
};

}  // namespace velto::commands
