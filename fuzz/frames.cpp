// Frame reading over a byte stream: the same bytes give the same frames and
// the same end, whether they come in one read or cut at any points; and every
// output frame splits into its header and bytes or is refused.
//
// The input is [cut sizes][0xFF][stream bytes]: the bytes before the first
// 0xFF give the lengths of the reads (a 0 is taken as 1).
#include "host/wire/frames.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"

namespace {

using namespace velto::host;
using velto::fuzz::check;

// Gives the stream in reads of the given lengths, then the rest in one.
class CutReader final : public base::ByteReader {
 public:
  CutReader(std::string_view bytes, std::vector<size_t> cuts) : m_bytes{bytes}, m_cuts{std::move(cuts)} {}
  base::IoResult<size_t> read_some(std::span<char> buffer) override {
    size_t wanted = m_next < m_cuts.size() ? m_cuts[m_next++] : m_bytes.size();
    const size_t n = std::min({wanted, buffer.size(), m_bytes.size()});
    std::copy_n(m_bytes.data(), n, buffer.data());
    m_bytes.remove_prefix(n);
    return n;
  }

 private:
  std::string_view m_bytes;
  std::vector<size_t> m_cuts;
  size_t m_next = 0;
};

// What reading a stream gives: each frame as kind and payload, then how it ended.
std::vector<std::string> frames_of(base::ByteReader& reader) {
  std::vector<std::string> seen;
  for (;;) {
    auto frame = wire::read_frame(reader);
    if (!frame) {
      seen.push_back("error " + frame.error().text());
      return seen;
    }
    if (!*frame) {
      seen.push_back("end");
      return seen;
    }
    const auto kind = (*frame)->kind;
    if (kind == 2 || kind == 3) {
      auto output = wire::parse_output_frame((*frame)->payload, kind == 3);
      if (output) {
        check(output->data().size() + (kind == 3 ? 17 : 12) == (*frame)->payload.size(),
              "an output frame is its header and its bytes");
      } else {
        check((*frame)->payload.size() < (kind == 3 ? 17u : 12u), "only a short output frame is refused");
      }
    }
    seen.push_back(std::to_string(kind) + " " + (*frame)->payload);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = velto::fuzz::text_of(data, size);
  const size_t mark = input.find('\xff');
  std::vector<size_t> cuts;
  std::string_view stream = input;
  if (mark != std::string_view::npos) {
    for (char c : input.substr(0, mark)) cuts.push_back(std::max<size_t>(1, static_cast<uint8_t>(c)));
    stream = input.substr(mark + 1);
  }
  CutReader whole{stream, {}};
  CutReader cut{stream, cuts};
  check(frames_of(whole) == frames_of(cut), "a cut stream reads as the whole one");
  return 0;
}
