/*
 * Registers the commands behind the bridge check and the bridge benchmark. The check answers one
 * call by each way back to the page: the reply, the channel and an event. The benchmark generates
 * its output, replies with the expected totals, then sends numbered frames either through the
 * channel or as batched script calls. The page reports through a second command, which hands the
 * result to the configuration's on_done.
 */
#include "src/shell/demo/demo_commands.h"

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "src/shell/page_stream.h"

namespace velto::shell::demo {
namespace {

using nlohmann::json;

// The header is the sequence number, lowest byte first, and one zero byte: number 258 gives 2, 1,
// 0, 0, 0, and the payload starts at index 5.
std::vector<std::uint8_t> output_frame(std::uint32_t seq, std::string_view bytes) {
  std::vector<std::uint8_t> frame(5 + bytes.size());
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(seq >> (8 * i));
  frame[4] = 0;  // live output
  std::copy(bytes.begin(), bytes.end(), frame.begin() + 5);
  return frame;
}

}  // namespace

void register_bridge_check(Application& app, std::atomic<int>* calls) {
  app.register_command("bridge_check", CommandMode::inline_, [&app, calls](Invocation call) {
    // Counted before the arguments are checked, so rejected calls count too.
    if (calls) calls->fetch_add(1);
    const json* args = call.json();
    const json text = args && args->contains("text") ? (*args)["text"] : json{};
    auto channel = args && args->contains("onData") ? call.channel((*args)["onData"]) : std::nullopt;
    if (!text.is_string() || !channel) {
      call.resolver.reject("bridge_check wants a text and a channel");
      return;
    }
    call.resolver.resolve({{"echo", text}, {"window", call.window}});
    channel->send_json({{"seq", 1}, {"text", text}});
    // Holds each byte value from 0 to 255 once, so a change to any of them on the way can be
    // noticed.
    std::vector<std::uint8_t> bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    channel->send_bytes(bytes);
    channel->end();
    app.emit("bridge-check", {{"window", call.window}, {"token", text}}, EventTarget::window(call.window));
  });
}

// The seed is fixed, so the same size gives the same text in every run and the roads can be
// compared.
std::string terminal_like_output(std::size_t size) {
  static constexpr std::string_view k_words[] = {"build",   "src/shell/page_stream.cpp",
                                                 "ok",      "warning:",
                                                 "1024",    "Compiling",
                                                 "velto",   "[100%]",
                                                 "linking", "done"};
  std::string text;
  text.reserve(size + 128);
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    // Picks a colour code from 31 to 36. The upper bits of the state are used because the low bits
    // of such a generator repeat after few steps.
    text += "\x1b[3" + std::to_string(1 + (state >> 16) % 6) + "m";
    for (int word = 0; word < 8; ++word) {
      state = state * 1103515245u + 12345u;
      text += k_words[(state >> 16) % std::size(k_words)];
      text += ' ';
    }
    text += "\x1b[0m\r\n";
  }
  // The loop adds whole lines and may overshoot; the cut gives the exact size, even in the middle
  // of a word or an escape sequence.
  text.resize(size);
  return text;
}

void register_bridge_bench(Application& app, BenchConfig config) {
  // Both commands share one configuration, which has to outlive this function; the application is
  // captured by reference and must outlive the handlers.
  auto shared = std::make_shared<BenchConfig>(std::move(config));
  app.register_command("bridge_bench", CommandMode::task, [&app, shared](Invocation call) {
    const json* args = call.json();
    auto channel = args && args->contains("onData") ? call.channel((*args)["onData"]) : std::nullopt;
    if (!channel) {
      call.resolver.reject("bridge_bench wants a channel");
      return;
    }
    const BenchConfig& config = *shared;
    const std::string output = terminal_like_output(config.output_bytes);
    // Rounds up so that a short last piece counts: 2000 bytes in pieces of 900 make (2000 + 899) /
    // 900 = 3 messages, and 2000 + 5 * 3 = 2015 bytes with headers.
    const std::size_t messages = (output.size() + config.piece - 1) / config.piece;
    // Replies before the first piece is sent, and before on_start, so generating the text stays
    // out of the measured time.
    call.resolver.resolve({{"bytes", output.size() + 5 * messages}, {"messages", messages}});
    if (config.on_start) config.on_start();
    std::string_view rest{output};
    std::uint32_t seq = 0;
    if (config.road == BenchRoad::stream) {
      auto stream = call.stream.lock();
      while (!rest.empty() && stream) {
        // The page reads as fast as it can; keep what waits for it near what terminal flow control allows.
        while (stream->queued_bytes() > (8u << 20))
          std::this_thread::sleep_for(std::chrono::microseconds{200});
        const std::string_view piece = rest.substr(0, config.piece);
        rest.remove_prefix(piece.size());
        channel->send_bytes(output_frame(seq++, piece));
      }
      return;
    }
    // Counts script calls posted but not yet finished. It is shared because the callbacks that
    // lower it can run after this handler has returned.
    auto in_flight = std::make_shared<std::atomic<std::size_t>>(0);
    const std::string label = call.window;
    while (!rest.empty()) {
      while (in_flight->load() >= config.in_flight)
        std::this_thread::sleep_for(std::chrono::microseconds{200});
      std::string script = "window.__veltoBenchEval([";
      // The last batch may be shorter: 300 pieces in batches of 128 go out as 128, 128 and 44.
      for (std::size_t n = 0; n < config.batch && !rest.empty(); ++n) {
        const std::string_view piece = rest.substr(0, config.piece);
        rest.remove_prefix(piece.size());
        const auto frame = output_frame(seq++, piece);
        gchar* encoded = g_base64_encode(frame.data(), frame.size());
        // A comma precedes each piece but the first. Base64 text holds no quotes or backslashes,
        // so it needs no escaping inside the literal.
        script += n ? ",\"" : "\"";
        script += encoded;
        script += '"';
        g_free(encoded);
      }
      script += "]);";
      // Raised before posting, so that the callback cannot lower the count first.
      in_flight->fetch_add(1);
      app.post([&app, label, in_flight, script = std::move(script)] {
        // Looked up by label when the posted function runs, since the window may have gone since
        // the command was called.
        Window* window = app.window(label);
        if (!window) return;
        window->run_script(script, [in_flight](auto) { in_flight->fetch_sub(1); });
      });
    }
  });
  app.register_command("bridge_bench_done", CommandMode::inline_, [shared](Invocation call) {
    const json* args = call.json();
    BenchReport report;
    if (args && args->is_object()) {
      report.bytes = args->value("bytes", std::size_t{0});
      report.messages = args->value("messages", std::size_t{0});
      // A report without this field counts as out of order, so an incomplete report cannot pass.
      report.in_order = args->value("inOrder", false);
      report.page_ms = args->value("pageMs", 0.0);
    }
    // The reply goes first, because on_done may end the application.
    call.resolver.resolve(nullptr);
    if (shared->on_done) shared->on_done(report);
  });
}

}  // namespace velto::shell::demo
