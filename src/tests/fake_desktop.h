// A tray and a start-at-login service for the background-mode tests: they
// record what they were asked and fail when told to.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/background/background.h"

namespace velto::test {

class FakeTray final : public Tray {
 public:
  std::optional<std::string> failure;  // the next icons fail with it
  std::map<std::string, Icon, std::less<>> icons;
  int built = 0;

  bool has_icon(std::string_view id) override { return icons.find(id) != icons.end(); }
  host::base::Result<void, std::string> add_icon(Icon icon) override {
    if (failure) return *failure;
    ++built;
    icons.insert_or_assign(icon.id, std::move(icon));
    return host::base::Result<void, std::string>::success();
  }
  void remove_icon(std::string_view id) override {
    if (auto found = icons.find(id); found != icons.end()) icons.erase(found);
  }
};

class FakeStartAtLogin final : public StartAtLogin {
 public:
  std::optional<std::string> failure;
  std::vector<bool> switches;  // every switch asked for, in order

  host::base::Result<void, std::string> enable() override { return record(true); }
  host::base::Result<void, std::string> disable() override { return record(false); }

 private:
  host::base::Result<void, std::string> record(bool on) {
    switches.push_back(on);
    if (failure) return *failure;
    return host::base::Result<void, std::string>::success();
  }
};

}  // namespace velto::test
