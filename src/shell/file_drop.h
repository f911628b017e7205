// Files dragged onto a window from another program: the web view's native drag-and-drop is turned into the
// window event "drag-drop" for its page, {"type": "enter" | "over" | "drop" | "leave", "paths", "position":
// {"x", "y"}} with the position in device pixels of the web view. Only drags from outside the window that
// carry a list of files (text/uri-list) are taken; every other drag stays the web view's own.
//
// GTK delivers the data of a drag both while it moves over the window (when it is asked for, to know the
// paths early) and after the drop; only data that answers the drop counts as a drop. GTK also sends a leave
// just before a drop, so a leave is reported only once it is clear that no drop followed.
//
// `FileDropTracker` holds the rules and knows nothing of GTK; `attach_file_drop` wires it to a web view.
// Main thread only.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace velto::shell {

inline constexpr std::string_view file_drop_event = "drag-drop";

struct FileDropPosition {
  int x = 0;
  int y = 0;
};

// The local paths of a list of URIs; entries that are no local file ("http:", a host other than this one,
// text that does not decode) are left out.
std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris);

class FileDropTracker {
 public:
  // What the page is told: the payload of one "drag-drop" event.
  using Emit = std::function<void(const nlohmann::json& payload)>;
  explicit FileDropTracker(Emit emit) : m_emit{std::move(emit)} {}

  bool inside() const { return m_inside; }
  bool drop_pending() const { return m_drop_pending; }
  bool leave_pending() const { return m_leave_pending; }

  // The pointer moved over the view at `position` (device pixels); a leave not yet told is taken back. True
  // when the drag is new: its paths should then be asked for.
  bool motion(FileDropPosition position);
  // The paths arrived: they answer the drop when one is pending (which emits "drop", true), else they are
  // kept for the following "over" events.
  bool data(std::vector<std::string> paths);
  // The user dropped at `position`; the data is to be asked for now.
  void drop(FileDropPosition position);
  // The pointer left the view (or is about to drop); `settle_leave` decides later.
  void leave();
  // Called once the events of the moment have been handled: a leave that no drop followed is emitted.
  void settle_leave();
  // Forgets the drag without a word (its drop's data never came).
  void reset();

 private:
  nlohmann::json payload(std::string_view type) const;

  Emit m_emit;
  bool m_inside = false;
  bool m_drop_pending = false;
  bool m_leave_pending = false;
  std::vector<std::string> m_paths;
  FileDropPosition m_position;
};

// Takes the external file drags of `view` and emits their events through `emit`; lives as long as the view.
void attach_file_drop(WebKitWebView* view, FileDropTracker::Emit emit);

}  // namespace velto::shell
