// The logging facade: one spdlog logger per module target
// ("velto_host::sessions", "velto_lib::db", ...), all writing to the same sinks.
//
// Thread-safe: targets may be fetched and used from any thread.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace velto::host::base::log {

using Logger = std::shared_ptr<spdlog::logger>;

// The logger for a module target; made on first use with the current sinks and
// the level that applies to that target.
Logger target(std::string_view name);

// Reads VELTO_LOG_LEVEL: OFF, ERROR, WARN, INFO, DEBUG or TRACE, in any case.
// Unset or unknown means INFO.
spdlog::level::level_enum level_from_env();
std::optional<spdlog::level::level_enum> parse_level(std::string_view text);

// Sets the base level and re-applies it to every target made so far. Targets
// of the window layer stay at ERROR and those of the peer-to-peer network at
// INFO unless the base level is quieter still.
void set_level(spdlog::level::level_enum level);

// Adds a sink (the log file, the web view) to every present and future target.
void add_sink(spdlog::sink_ptr sink);

// Replaces every sink, the standard-error sink that logging starts with included, for every present and
// future target. The windowed application writes only to its log file and its windows.
void set_sinks(std::vector<spdlog::sink_ptr> sinks);

// Writes out what the sinks still hold (a file's buffer), as before the process ends.
void flush();

}  // namespace velto::host::base::log
