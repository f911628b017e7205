// What the update feed answers, as a server on the network (or one it
// redirects to) may send it: a release description reads into three
// non-empty texts that, written again, read back the same; release versions
// are in one order (the same release equals itself, the order of two is one
// way round, and it runs on through a third), and the bundle mark names a
// bundle type only by its own name.
//
// The first byte picks what the rest is: 0 a feed's answer, 1 up to three
// versions one a line, 2 a bundle mark.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "src/updater/bundle.h"
#include "src/updater/feed_updater.h"
#include "src/updater/version_order.h"

namespace {

using namespace velto::updater;
using velto::fuzz::check;

void read_release(std::string_view body) {
  auto release = parse_release(body);
  if (!release) {
    check(!release.error().empty(), "a refused answer says why");
    return;
  }
  check(!release->version.empty() && !release->url.empty() && !release->signature.empty(),
        "a release names its version, package and signature");
  const std::string written =
      nlohmann::json{{"version", release->version}, {"url", release->url}, {"signature", release->signature}}
          .dump();
  auto again = parse_release(written);
  check(again.ok() && *again == *release, "a written release reads back");
  (void)compare_versions(release->version, "0.1.0");
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (lines.size() < 3) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

int sign(int order) {
  return (order > 0) - (order < 0);
}

void order_versions(std::string_view text) {
  const std::vector<std::string_view> versions = lines_of(text);
  for (std::string_view a : versions) {
    auto same = compare_versions(a, a);
    if (!same) continue;
    check(*same == 0, "a version equals itself");
    if (!a.starts_with('v')) {
      const std::string with_v = "v" + std::string{a};
      check(compare_versions(with_v, a) == 0, "a leading v does not count");
    }
    if (a.find('+') == std::string_view::npos) {
      const std::string with_build = std::string{a} + "+build.7";
      check(compare_versions(with_build, a) == 0, "the build part does not count");
    }
  }
  if (versions.size() < 2) return;
  auto ab = compare_versions(versions[0], versions[1]);
  auto ba = compare_versions(versions[1], versions[0]);
  check(ab.has_value() == ba.has_value(), "two versions compare either way or not at all");
  if (!ab) return;
  check(sign(*ab) == -sign(*ba), "the order of two versions is one way round");
  if (versions.size() < 3) return;
  auto bc = compare_versions(versions[1], versions[2]);
  auto ac = compare_versions(versions[0], versions[2]);
  if (!bc || !ac) return;
  if (sign(*ab) == sign(*bc)) check(sign(*ac) == sign(*ab), "the order runs on through a third version");
  if (*ab == 0) check(sign(*ac) == sign(*bc), "equal versions stand in the same place");
}

void read_mark(std::string_view mark) {
  if (auto type = bundle_type_from_mark(mark))
    check(bundle_type_name(*type) == mark, "a mark is its type's name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = velto::fuzz::text_of(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      read_release(rest);
      break;
    case 1:
      order_versions(rest);
      break;
    case 2:
      read_mark(rest);
      break;
  }
  return 0;
}
