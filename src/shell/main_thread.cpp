#include "src/shell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace velto::shell {
namespace {

std::atomic<std::thread::id> s_main_thread{};

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void adopt_main_thread() {
  s_main_thread.store(std::this_thread::get_id());
}

bool is_main_thread() {
  return s_main_thread.load() == std::this_thread::get_id();
}

void post_to_main(std::function<void()> work) {
  // An idle source attached to the default context: attaching takes the context's lock and wakes it, so this
  // is safe from any thread. Default priority keeps posted work ahead of redraws, in posting order.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(work)), free_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void run_on_main(std::function<void()> work) {
  if (is_main_thread()) {
    work();
  } else {
    post_to_main(std::move(work));
  }
}

void drain_main_loop(int turns) {
  for (int turn = 0; turn < turns && g_main_context_pending(nullptr); ++turn) {
    g_main_context_iteration(nullptr, FALSE);
  }
}

}  // namespace velto::shell
