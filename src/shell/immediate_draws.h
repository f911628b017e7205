// A window's changes are drawn as soon as they come, instead of at the frame clock's next tick.
//
// The toolkit draws a window at most once a display refresh: a change that comes within a refresh of the last
// drawing waits for the next one. A web view's change is the page's own drawing, which the page has already
// paced; waiting again only delays it. A key's echo that came a few milliseconds after the page had drawn
// something else (a completion list that opened as typing paused) waited up to 16 ms to be seen.
#pragma once

#include <gtk/gtk.h>

namespace velto::shell {

// Main thread. From the widget's realization on, whatever is invalidated in its window is drawn in the next
// turn of the main loop.
void draw_changes_at_once(GtkWidget* widget);

}  // namespace velto::shell
