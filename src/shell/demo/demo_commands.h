// The commands behind the bridge check page and the bridge benchmark. The page calls them to prove that a
// command round-trips, an event reaches its window and a channel carries JSON and bytes; the benchmark
// streams terminal-like output through a channel. Only the demo, the benchmark and the shell's tests offer
// them.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "src/shell/application.h"

namespace velto::shell::demo {

// Registers "bridge_check": resolves {echo, window}, sends {seq: 1, text} and the bytes 0..255 on the channel
// "onData", ends it, and emits "bridge-check" {window, token} to the calling window.
void register_bridge_check(Application& app, std::atomic<int>* calls = nullptr);

enum class BenchRoad { stream, evaluate };

struct BenchReport {
  std::size_t bytes = 0;
  std::size_t messages = 0;
  bool in_order = false;
  double page_ms = 0;
};

struct BenchConfig {
  BenchRoad road = BenchRoad::stream;
  std::size_t output_bytes = 64u << 20;
  std::size_t piece = 900;
  // For the evaluate road: pieces per script call, and calls in flight at most.
  std::size_t batch = 128;
  std::size_t in_flight = 8;
  // The page reported everything it got (main thread).
  std::function<void(const BenchReport&)> on_done;
  // The producer started sending (any thread).
  std::function<void()> on_start;
};

// Registers "bridge_bench" and "bridge_bench_done".
void register_bridge_bench(Application& app, BenchConfig config);

// Terminal-like output: lines of text with colour sequences, `size` bytes.
std::string terminal_like_output(std::size_t size);

}  // namespace velto::shell::demo
