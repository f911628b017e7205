#include "host/base/log.h"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace velto::host::base::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, Logger, std::less<>> loggers;
  // One fan-out sink behind every logger, so that sinks can be added while
  // other threads log.
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout = std::make_shared<spdlog::sinks::dist_sink_mt>();
  spdlog::level::level_enum level = spdlog::level::info;
  bool initialised = false;
};

// Never destroyed: threads that outlive main (a shell's reaper, say) may still
// log while the process exits.
Registry& registry() {
  static Registry* s_registry = new Registry;
  return *s_registry;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Some layers are noisy far below what a user wants to read.
spdlog::level::level_enum level_for(std::string_view name, spdlog::level::level_enum base) {
  auto cap = [&](spdlog::level::level_enum floor) { return std::max(base, floor); };
  if (starts_with(name, "velto_shell")) return cap(spdlog::level::err);
  // The network's per-packet and per-connection detail stays out; which way a connection took does not.
  if (starts_with(name, "velto_p2p")) return cap(spdlog::level::info);
  return base;
}

void ensure_initialised(Registry& reg) {
  if (reg.initialised) return;
  reg.initialised = true;
  reg.level = level_from_env();
  reg.fanout->add_sink(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
}

}  // namespace

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string upper;
  for (char c : text) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (upper == "OFF") return spdlog::level::off;
  if (upper == "ERROR") return spdlog::level::err;
  if (upper == "WARN") return spdlog::level::warn;
  if (upper == "INFO") return spdlog::level::info;
  if (upper == "DEBUG") return spdlog::level::debug;
  if (upper == "TRACE") return spdlog::level::trace;
  return std::nullopt;
}

spdlog::level::level_enum level_from_env() {
  const char* value = std::getenv("VELTO_LOG_LEVEL");
  if (value == nullptr) return spdlog::level::info;
  return parse_level(value).value_or(spdlog::level::info);
}

Logger target(std::string_view name) {
  auto& reg = registry();
  std::scoped_lock lock{reg.mutex};
  ensure_initialised(reg);
  if (auto it = reg.loggers.find(name); it != reg.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string{name}, reg.fanout);
  logger->set_level(level_for(name, reg.level));
  logger->flush_on(spdlog::level::warn);
  reg.loggers.emplace(std::string{name}, logger);
  return logger;
}

void set_level(spdlog::level::level_enum level) {
  auto& reg = registry();
  std::scoped_lock lock{reg.mutex};
  ensure_initialised(reg);
  reg.level = level;
  for (auto& [name, logger] : reg.loggers) logger->set_level(level_for(name, level));
}

void add_sink(spdlog::sink_ptr sink) {
  auto& reg = registry();
  std::scoped_lock lock{reg.mutex};
  ensure_initialised(reg);
  reg.fanout->add_sink(std::move(sink));
}

void set_sinks(std::vector<spdlog::sink_ptr> sinks) {
  auto& reg = registry();
  std::scoped_lock lock{reg.mutex};
  ensure_initialised(reg);
  reg.fanout->set_sinks(std::move(sinks));
}

void flush() {
  auto& reg = registry();
  std::scoped_lock lock{reg.mutex};
  reg.fanout->flush();
}

}  // namespace velto::host::base::log
