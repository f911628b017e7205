// The window layer as the host connections see it: `ShellAppHandle` emits
// their events through the window shell, names the open windows and the most
// recently active one (from the window registry), and hands relayed
// questions to the question router that the start-up installs;
// `ShellWindowChannel` carries a terminal's output frames on a channel that a
// page passed to a command.
//
// Any thread: the host connections' reader threads and the command tasks call
// these. Nothing here blocks on a window.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "src/commands/window_registry.h"
#include "src/host_links/app_handle.h"
#include "src/shell/application.h"
#include "src/shell/channel.h"

namespace velto::app {

class ShellWindowChannel final : public host_links::WindowChannel {
 public:
  explicit ShellWindowChannel(shell::Channel channel) : m_channel{std::move(channel)} {}

  uint32_t id() const override { return m_channel.id(); }
  bool send_bytes(std::span<const uint8_t> bytes) override { return m_channel.send_bytes(bytes); }
  bool send_json(const nlohmann::ordered_json& value) override {
    return m_channel.send_json_text(value.dump());
  }

 private:
  shell::Channel m_channel;
};

// What answers a question that this machine's host relayed; runs on the
// connection's reader thread and must hand the work on.
using QuestionRouter =
    std::function<void(const std::shared_ptr<host_links::HostConnection>& connection, uint64_t relay,
                       const host::wire::Addressee& to, std::string question)>;

class ShellAppHandle final : public host_links::AppHandle {
 public:
  // `app` outlives the handle's use: the host state that holds the handle is
  // a managed state, which goes before the application.
  ShellAppHandle(shell::Application& app, std::shared_ptr<commands::WindowRegistry> registry)
      : m_app{app}, m_registry{std::move(registry)} {}

  // Until a router is set, every question is answered as one that nobody
  // here knows, so that the asking program does not wait.
  void set_question_router(QuestionRouter router);

  void emit_all(std::string_view event, const nlohmann::ordered_json& payload) override;
  bool emit_to(std::string_view window, std::string_view event,
               const nlohmann::ordered_json& payload) override;
  std::vector<std::string> open_windows() const override;
  std::optional<std::string> last_active_window() const override;
  void route_question(const std::shared_ptr<host_links::HostConnection>& connection, uint64_t relay,
                      const host::wire::Addressee& to, std::string question) override;

 private:
  shell::Application& m_app;
  std::shared_ptr<commands::WindowRegistry> m_registry;
  mutable std::mutex m_router_mutex;
  QuestionRouter m_router;
};

}  // namespace velto::app
