// Small text helpers shared by the command-line modules.
#pragma once

#include <string>
#include <string_view>

namespace velto::app {

// A failure told as one whole sentence, ready to print.
struct ErrorText {
  std::string text;
  bool operator==(const ErrorText&) const = default;
};

// `text` without white space at either end.
constexpr std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace velto::app
