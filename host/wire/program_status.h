// ProgramStatus: the records that programs in one terminal reported about
// themselves, as a host sends them ("programStatus", "statuses"). Plain
// values, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "host/wire/codec.h"

namespace velto::host::wire {

// No fallback: a state or cause this side does not know refuses the status.
enum class ProgramState : uint8_t { idle, working, done, blocked, error };

template <>
struct EnumNames<ProgramState> {
  static constexpr std::array<std::string_view, 5> names{"idle", "working", "done", "blocked", "error"};
};

enum class BlockedOn : uint8_t { permission, question, auth };

template <>
struct EnumNames<BlockedOn> {
  static constexpr std::array<std::string_view, 3> names{"permission", "question", "auth"};
};

// One record, under the id that the reporting program gave it. The reader
// does not tie `blocked_on` or `progress` to the state.
struct ProgramRecord {
  static constexpr std::string_view name = "ProgramRecord";
  std::string id;
  ProgramState state = ProgramState::idle;
  std::optional<BlockedOn> blocked_on;
  std::optional<uint8_t> progress;  // a percentage; the wire carries 0 to 255
  std::optional<std::string> app;
  std::optional<std::string> title;
  std::optional<std::string> msg;
  static constexpr auto fields = std::tuple{field("id", &ProgramRecord::id),
                                            field("state", &ProgramRecord::state),
                                            field("blocked_on", &ProgramRecord::blocked_on),
                                            field("progress", &ProgramRecord::progress),
                                            field("app", &ProgramRecord::app),
                                            field("title", &ProgramRecord::title),
                                            field("msg", &ProgramRecord::msg)};
  bool operator==(const ProgramRecord&) const = default;
};

struct ProgramStatus {
  static constexpr std::string_view name = "ProgramStatus";
  std::string terminal_id;
  std::vector<ProgramRecord> records;
  bool running = false;  // a flag the host keeps with the records
  static constexpr auto fields =
      std::tuple{field("terminal_id", &ProgramStatus::terminal_id), field("records", &ProgramStatus::records),
                 field("running", &ProgramStatus::running)};
  bool operator==(const ProgramStatus&) const = default;
};

}  // namespace velto::host::wire
