// The main thread: the one that runs the GTK main loop and owns every window and web view.
//
// Other threads never touch a window; they post work here. Posting is safe from any thread at any time; the
// work runs on a later turn of the main loop, in the order it was posted.
#pragma once

#include <functional>

namespace velto::shell {

// Marks the calling thread as the main thread. The Application's constructor calls it.
void adopt_main_thread();

// Any thread.
bool is_main_thread();

// Any thread: runs `work` on a later turn of the main loop.
void post_to_main(std::function<void()> work);

// Any thread: runs `work` now when called on the main thread, else posts it.
void run_on_main(std::function<void()> work);

// Main thread: runs what is ready on the main loop, at most `turns` iterations, without waiting. Used at
// shutdown so that posted work is run (and freed) instead of left behind.
void drain_main_loop(int turns = 1000);

}  // namespace velto::shell
