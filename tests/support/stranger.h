// Another user of this machine for tests of servers on 127.0.0.1: a small
// Python program run as "nobody" (through setpriv) that connects to a port.
// It needs root, setpriv and a system Python that "nobody" may run; where one
// is missing, `stranger_unavailable` says which, for the test's skip.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/child_process.h"

namespace velto::test {

// Why no stranger can be had here; none when one can.
std::optional<std::string> stranger_unavailable();

// A stranger that holds `count` silent connections to the port and renews
// them every `renew` (closes them all and connects again). After each round it
// prints a line "round R connected C closed K": K of the C connections were
// closed by the server within the round.
ChildSpec stranger_holding(uint16_t port, int count, std::chrono::milliseconds renew);

// A stranger that connects once, writes `first_line` and a line feed (nothing
// when it is empty), and
// waits up to 10 s for the server. It prints "closed MS BYTES" (the server
// ended the connection after MS milliseconds, having sent BYTES bytes) or
// "open" (it kept the connection for the whole wait).
ChildSpec stranger_connecting(uint16_t port, const std::string& first_line);

// The rounds a holding stranger has finished, from its output.
struct StrangerRound {
  int connected = 0;
  int closed = 0;
};
std::optional<StrangerRound> last_round(const std::string& output, int* rounds = nullptr);

}  // namespace velto::test
