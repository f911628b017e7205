// Micro-benchmarks of the wire's hot paths: a request in its ClientJson
// envelope through encode and decode, and a 64 KiB terminal output frame
// through the frame writer, the frame reader and the output header split.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/wire/frames.h"
#include "host/wire/greetings.h"

namespace {

using namespace velto::host;

// A byte stream in memory: writes append, reads consume from the front.
class MemoryPipe final : public base::ByteReader, public base::ByteWriter {
 public:
  // Takes the whole span in one call, so a writer never sees a short write here.
  base::IoResult<size_t> write_some(std::span<const char> bytes) override {
    m_bytes.append(bytes.data(), bytes.size());
    return bytes.size();
  }
  base::IoResult<size_t> read_some(std::span<char> buffer) override {
    // Clamped to what is unread: with 10 bytes held and 4 read, a 64-byte buffer gets 6. A drained
    // pipe gives 0.
    size_t n = std::min(buffer.size(), m_bytes.size() - m_read);
    std::memcpy(buffer.data(), m_bytes.data() + m_read, n);
    m_read += n;
    // Starting over once drained keeps the string from growing by a frame on every benchmark
    // iteration.
    if (m_read == m_bytes.size()) {
      m_bytes.clear();
      m_read = 0;
    }
    return n;
  }

 private:
  std::string m_bytes;
  // Offset of the first unread byte. It never passes m_bytes.size(), so the subtraction in
  // read_some cannot wrap.
  size_t m_read = 0;
};

wire::ClientJson typical_request() {
  wire::request::Ask ask{
      wire::Addressee{wire::addressee::Terminal{"3f2c9a1e-77b0-4d2e-9a51-0c6f1e2b8d44"}},
      R"({"type":"prompt","text":"Password for 'https://git.example.org':","secret":true})"};
  return wire::ClientJson{wire::client_json::RequestMessage{42, wire::Request{std::move(ask)}}};
}

void BM_EncodeRequest(benchmark::State& state) {
  const wire::ClientJson message = typical_request();
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so later iterations time the encoding rather than
    // buffer growth.
    out.clear();
    wire::encode_into(out, message);
    benchmark::DoNotOptimize(out.data());
  }
  // Every iteration encodes the same message, so the last size stands for all of them.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_EncodeRequest);

void BM_DecodeRequest(benchmark::State& state) {
  const std::string text = wire::encode(typical_request());
  for (auto _ : state) {
    auto message = wire::decode_client_json(text);
    if (!message) state.SkipWithError(message.error().message.c_str());
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeRequest);

void BM_OutputFrameRoundTrip(benchmark::State& state) {
  const std::string output(64 * 1024, 'x');
  // The pipe and the frame string outlive the iterations so that their buffers are reused.
  MemoryPipe pipe;
  std::string frame;
  for (auto _ : state) {
    frame.clear();
    if (!wire::append_output_frame(frame, 7, 1234, std::nullopt, false, output))
      state.SkipWithError("append");
    if (!base::write_all(pipe, frame)) state.SkipWithError("write");
    auto read = wire::read_frame(pipe);
    // Two failures are told apart from a frame: a read error, and a stream that ended without one.
    // The break is needed because SkipWithError does not leave the loop and the next step
    // dereferences the frame.
    if (!read || !*read) {
      state.SkipWithError("read");
      break;
    }
    auto parsed = wire::parse_output_frame(std::move((*read)->payload), false);
    if (!parsed) state.SkipWithError("parse");
    benchmark::DoNotOptimize(parsed);
  }
  // Counts the 65536 output bytes per iteration, without the frame's header.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output.size()));
}
BENCHMARK(BM_OutputFrameRoundTrip);

}  // namespace
