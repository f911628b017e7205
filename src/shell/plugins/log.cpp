#include "src/shell/plugins/log.h"

#include <glib.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <sys/stat.h>

#include <mutex>
#include <system_error>

#include "host/base/log.h"
#include "host/base/private_files.h"
#include "src/shell/application.h"
#include "src/shell/main_thread.h"

namespace velto::shell::plugins {

struct LogPluginHandle::Target {
  std::mutex mutex;
  Application* app = nullptr;
};

namespace {

using nlohmann::json;

int level_number(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return 1;
    case spdlog::level::debug:
      return 2;
    case spdlog::level::info:
      return 3;
    case spdlog::level::warn:
      return 4;
    default:
      return 5;
  }
}

std::optional<spdlog::level::level_enum> level_of_number(const json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  switch (value.get<int>()) {
    case 1:
      return spdlog::level::trace;
    case 2:
      return spdlog::level::debug;
    case 3:
      return spdlog::level::info;
    case 4:
      return spdlog::level::warn;
    case 5:
      return spdlog::level::err;
    default:
      return std::nullopt;
  }
}

// Hands each record to the event loop, which sends it to the windows. The fan-out in front of every sink
// holds its lock while a record is written, so nothing here may log or emit directly.
class WindowSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit WindowSink(std::shared_ptr<LogPluginHandle::Target> target) : m_target{std::move(target)} {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    json record{{"level", level_number(msg.level)},
                {"target", std::string{msg.logger_name.data(), msg.logger_name.size()}},
                {"message", std::string{msg.payload.data(), msg.payload.size()}}};
    post_to_main([target = m_target, record = std::move(record)] {
      std::scoped_lock lock{target->mutex};
      if (target->app) target->app->emit(log_event, record);
    });
  }
  void flush_() override {}

 private:
  std::shared_ptr<LogPluginHandle::Target> m_target;
};

// GLib, GTK and WebKit write their own messages through GLib's log; they join the application's records under
// the window layer's target, where only errors pass.
GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  thread_local bool writing = false;
  if (writing) return g_log_writer_default(flags, fields, count, nullptr);
  writing = true;
  std::string_view domain = "glib", message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (fields[i].length >= 0) continue;  // not a text
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
  }
  spdlog::level::level_enum level = spdlog::level::debug;
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    level = spdlog::level::err;
  } else if (flags & G_LOG_LEVEL_WARNING) {
    level = spdlog::level::warn;
  } else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
    level = spdlog::level::info;
  }
  host::base::log::target("velto_shell::glib")->log(level, "[{}] {}", domain, message);
  writing = false;
  return G_LOG_WRITER_HANDLED;
}

// {level, message, location (optional), keyValues (optional object)} from a page.
void log_from_page(Invocation& call) {
  const json* args = call.json();
  const json empty = json::object();
  const json& body = args && args->is_object() ? *args : empty;
  auto level = level_of_number(body.value("level", json{}));
  auto message = body.find("message");
  if (!level || message == body.end() || !message->is_string()) {
    call.resolver.reject("plugin:log|log takes a level from 1 to 5 and a message text");
    return;
  }
  std::string text = message->get<std::string>();
  if (auto location = body.find("location"); location != body.end() && location->is_string()) {
    text = "[" + location->get<std::string>() + "] " + text;
  }
  if (auto pairs = body.find("keyValues"); pairs != body.end() && pairs->is_object()) {
    for (const auto& [key, value] : pairs->items()) {
      text += " " + key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
    }
  }
  host::base::log::target("webview")->log(*level, "{}", text);
  call.resolver.resolve(nullptr);
}

}  // namespace

host::base::Result<std::filesystem::path, std::string> app_log_dir(std::string_view identifier) {
  std::filesystem::path base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path{home} / ".local" / "share";
  } else if (const char* fallback = g_get_home_dir(); fallback && *fallback) {
    base = std::filesystem::path{fallback} / ".local" / "share";
  } else {
    return std::string{"the log directory is unknown: there is no home directory"};
  }
  return base / std::string{identifier} / "logs";
}

LogPluginHandle::~LogPluginHandle() {
  if (!m_target) return;
  {
    std::scoped_lock lock{m_target->mutex};
    m_target->app = nullptr;
  }
  host::base::log::flush();
}

LogPluginHandle add_log_plugin(Application& app, const LogConfig& config) {
  auto target = std::make_shared<LogPluginHandle::Target>();
  target->app = &app;
  std::vector<spdlog::sink_ptr> sinks;
  if (config.file) {
    // The log tells what ran in the terminals and where: only this user may
    // read it. Its folder is made 0700, logs left readable by an older
    // version are closed, and every file the sink opens (the first, and each
    // one after a rotation) is made 0600 before a record goes in.
    const auto dir = config.file->parent_path();
    if (!dir.empty()) {
      // The folders above are the desktop's and keep their usual modes.
      std::error_code ignored;
      std::filesystem::create_directories(dir.parent_path(), ignored);
      (void)host::base::make_private_directories(dir);
      (void)host::base::mend_private_tree(dir);
    }
    spdlog::file_event_handlers private_files;
    private_files.before_open = [](const spdlog::filename_t& name) {
      (void)host::base::make_private_file(name);
    };
    private_files.after_open = [](const spdlog::filename_t&, std::FILE* file) {
      ::fchmod(::fileno(file), 0600);
    };
    try {
      sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
          config.file->string(), config.max_file_bytes, 1, false, private_files));
    } catch (const spdlog::spdlog_ex&) {
      // Without its file the application still logs to its windows.
    }
  }
  sinks.push_back(std::make_shared<WindowSink>(target));
  host::base::log::set_sinks(std::move(sinks));
  host::base::log::set_level(config.level);
  // GLib takes one writer per process.
  static std::once_flag s_glib_writer;
  std::call_once(s_glib_writer, [] { g_log_set_writer_func(glib_writer, nullptr, nullptr); });
  app.add_plugin("log", [](std::string_view command, Invocation& call) {
    if (command != "log") return false;
    log_from_page(call);
    return true;
  });
  return LogPluginHandle{std::move(target)};
}

}  // namespace velto::shell::plugins
