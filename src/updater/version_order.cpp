#include "src/updater/version_order.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace velto::updater {
namespace {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> prerelease;
};

bool is_number(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint64_t> number_of(std::string_view text) {
  if (!is_number(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

std::optional<Version> parse(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  text = text.substr(0, text.find('+'));
  Version version;
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.prerelease = split_dots(text.substr(dash + 1));
    for (std::string_view identifier : version.prerelease) {
      if (identifier.empty()) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  const std::vector<std::string_view> core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = number_of(core[0]), minor = number_of(core[1]), patch = number_of(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

template <class T>
int order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse(a), y = parse(b);
  if (!x || !y) return std::nullopt;
  if (int c = order(x->major, y->major)) return c;
  if (int c = order(x->minor, y->minor)) return c;
  if (int c = order(x->patch, y->patch)) return c;
  // A release comes after its prereleases.
  if (x->prerelease.empty() || y->prerelease.empty()) {
    return order(x->prerelease.empty(), y->prerelease.empty());
  }
  for (std::size_t i = 0; i < x->prerelease.size() && i < y->prerelease.size(); ++i) {
    const std::string_view p = x->prerelease[i], q = y->prerelease[i];
    const bool p_number = is_number(p), q_number = is_number(q);
    int c = 0;
    if (p_number && q_number) {
      c = p.size() != q.size() ? order(p.size(), q.size()) : order(p, q);
    } else if (p_number != q_number) {
      c = p_number ? -1 : 1;  // numbers come before words
    } else {
      c = order(p, q);
    }
    if (c != 0) return c;
  }
  return order(x->prerelease.size(), y->prerelease.size());
}

}  // namespace velto::updater
