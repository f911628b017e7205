// The logging plugin: where the application's log records go (its log file, at most a given size per file,
// and the pages of its windows, which show them in their consoles), the pages' own records, which come in
// through the command "plugin:log|log", and the messages of GLib, GTK and WebKit, which join them under the
// window layer's target.
//
// Main thread: `add_log_plugin` and the handle. The sinks take records from every thread; records reach the
// windows through the event loop.
#pragma once

#include <spdlog/common.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"

namespace velto::shell {
class Application;
}

namespace velto::shell::plugins {

// The application's log directory: XDG_DATA_HOME (else ".local/share" in the home directory), then the
// application's identifier and "logs". Fails without a home directory.
host::base::Result<std::filesystem::path, std::string> app_log_dir(std::string_view identifier);

struct LogConfig {
  spdlog::level::level_enum level = spdlog::level::info;
  // The log file; none for no file.
  std::optional<std::filesystem::path> file;
  std::size_t max_file_bytes = 40000;
};

// Detaches the windows' sink when it goes, so that no record reaches an application that has gone.
class LogPluginHandle {
 public:
  struct Target;
  explicit LogPluginHandle(std::shared_ptr<Target> target) : m_target{std::move(target)} {}
  LogPluginHandle(LogPluginHandle&&) noexcept = default;
  LogPluginHandle& operator=(LogPluginHandle&&) = delete;
  ~LogPluginHandle();

 private:
  std::shared_ptr<Target> m_target;
};

// The window event that carries one record to the pages: {"level": 1 (trace) .. 5 (error), "target",
// "message"}.
inline constexpr std::string_view log_event = "log://log";

// Sets the process's log level and replaces every log destination with the file and the windows; nothing is
// written to standard output or standard error afterwards. A file that cannot be opened is left out.
LogPluginHandle add_log_plugin(Application& app, const LogConfig& config);

}  // namespace velto::shell::plugins
