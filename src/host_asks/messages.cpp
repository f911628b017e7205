#include "src/host_asks/messages.h"

namespace velto::host_asks {
namespace {

// A message is one JSON object; the codec alone would also take the array
// form that the host's own records allow.
template <class T>
std::optional<T> parse_message(std::string_view text) {
  auto parsed = host::wire::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto read = host::wire::from_json<T>(*parsed);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

}  // namespace

std::string Question::serialize() const {
  return host::wire::encode(*this);
}

std::string Answer::serialize() const {
  return host::wire::encode(*this);
}

std::optional<Question> parse_question(std::string_view text) {
  return parse_message<Question>(text);
}

std::optional<Answer> parse_answer(std::string_view text) {
  return parse_message<Answer>(text);
}

}  // namespace velto::host_asks
