/*
 * Passes events and window queries on to the application and the registry, and host questions to a
 * replaceable router. Only the router is guarded by the mutex.
 */
#include "src/app/host_handle.h"

#include "src/host_asks/messages.h"
#include "src/host_links/host_events.h"

namespace velto::app {

void ShellAppHandle::set_question_router(QuestionRouter router) {
  std::scoped_lock lock{m_router_mutex};
  m_router = std::move(router);
}

void ShellAppHandle::emit_all(std::string_view event, const nlohmann::ordered_json& payload) {
  m_app.emit_ordered(event, payload);
}

bool ShellAppHandle::emit_to(std::string_view window, std::string_view event,
                             const nlohmann::ordered_json& payload) {
  return m_app.emit_ordered(event, payload, shell::EventTarget::window(std::string{window}));
}

std::vector<std::string> ShellAppHandle::open_windows() const {
  return m_app.window_labels();
}

std::optional<std::string> ShellAppHandle::last_active_window() const {
  // Without a registry the answer is the same as when no window has been active.
  return m_registry ? m_registry->last_active_window() : std::nullopt;
}

void ShellAppHandle::route_question(const std::shared_ptr<host_links::HostConnection>& connection,
                                    uint64_t relay, const host::wire::Addressee& to, std::string question) {
  QuestionRouter router;
  {
    // The router is copied under the lock and called after its release, so a slow one does not
    // hold up `set_question_router`.
    std::scoped_lock lock{m_router_mutex};
    router = m_router;
  }
  if (router) {
    router(connection, relay, to, std::move(question));
    return;
  }
  // With no router set, the question is answered as unknown at once instead of being left open.
  host_links::answer_host_question(connection, relay, host_asks::Answer{host_asks::answer::Unknown{}});
}

}  // namespace velto::app
