#include "host/relay.h"

#include <limits>

#include "host/base/log.h"
#include "host/wire/events.h"
#include "host/wire/frames.h"

namespace velto::host {

namespace {

base::log::Logger logger() {
  return base::log::target("host");
}

wire::ReplyResult refusal(wire::HostErrorCode code, std::string message) {
  return wire::ReplyResult{wire::HostError{code, std::move(message)}};
}

// Whether the message, once encoded, fits in one frame. A message that does
// not would cost its receiver the connection, so the relay refuses to make it.
bool fits_in_frame(const wire::HostJson& message) {
  return wire::encode(message).size() <= wire::max_frame_payload;
}

constexpr std::string_view no_addressee = "No Velto shows that terminal or answers those prompts";

struct Answerer {
  uint64_t client = 0;  // 0: nobody answers
  std::optional<std::string> prompt_session;
};

// Who answers a question to this addressee; nullopt for a kind of addressee
// this host does not know.
std::optional<Answerer> find_answerer(HostCore& core, const wire::Addressee& to) {
  namespace a = wire::addressee;
  if (const auto* terminal = std::get_if<a::Terminal>(&to)) {
    return core.sessions.with([&](SessionTable& table) {
      auto found = table.terminals.find(terminal->terminal_id);
      return Answerer{found == table.terminals.end() ? 0 : found->second.terminal->attached_client()};
    });
  }
  if (const auto* owned = std::get_if<a::TerminalOwner>(&to)) {
    // The owner of a machine's terminal is that machine, which cannot answer
    // here: the client that offered this machine's profiles answers for it.
    std::optional<uint64_t> window_owner;
    bool machine_owned = core.sessions.with([&](SessionTable& table) {
      auto found = table.terminals.find(owned->terminal_id);
      if (found == table.terminals.end()) return false;
      auto state = found->second.terminal->lock();
      if (const auto* window = std::get_if<ClientWindow>(&state->owner)) {
        window_owner = window->client;
        return false;
      }
      return true;
    });
    if (window_owner) return Answerer{*window_owner};
    if (!machine_owned) return Answerer{};
    return Answerer{
        core.offered_profiles.with([](const OfferedProfiles& offer) { return offer.offered_by; })};
  }
  if (std::holds_alternative<a::ThisMachine>(to)) {
    // The Velto application of this machine that connected last.
    return core.clients.with([](const ClientTable& table) {
      Answerer answerer;
      for (const auto& [id, entry] : table.clients)
        if (entry.is_local() && entry.velto) answerer.client = std::max(answerer.client, id);
      return answerer;
    });
  }
  if (const auto* prompts = std::get_if<a::PromptSession>(&to)) {
    return core.clients.with([&](const ClientTable& table) {
      auto found = table.prompt_owners.find(prompts->session);
      return Answerer{found == table.prompt_owners.end() ? 0 : found->second, prompts->session};
    });
  }
  return std::nullopt;
}

}  // namespace

void ask_question(HostCore& core, const ClientEntry& asker, uint64_t request_id, const wire::Addressee& to,
                  std::string question) {
  if (!asker.is_local()) {
    asker.sink->queue_reply(request_id, refusal(wire::HostErrorCode::invalid_request,
                                                "This is not for a Velto on another machine to ask"));
    return;
  }
  // Sized with the largest relay number, so that the event fits whatever
  // number it gets.
  if (!fits_in_frame(wire::HostJson{wire::host_json::EventMessage{
          wire::event::Asked{std::numeric_limits<uint64_t>::max(), to, question}}})) {
    asker.sink->queue_reply(
        request_id, refusal(wire::HostErrorCode::invalid_request, "The question is too long to pass on"));
    return;
  }
  auto answerer = find_answerer(core, to);
  if (!answerer) {
    asker.sink->queue_reply(
        request_id, refusal(wire::HostErrorCode::invalid_request, "An addressee this host does not know"));
    return;
  }
  // The question is recorded and the answerer's sink taken under one lock, so
  // an answerer departing meanwhile either is not found here or finds the
  // question when its departure runs.
  struct Recorded {
    uint64_t relay = 0;
    std::shared_ptr<ClientSink> sink;
  };
  auto recorded = core.clients.with([&](ClientTable& table) -> std::optional<Recorded> {
    if (answerer->client == 0) return std::nullopt;
    auto found = table.clients.find(answerer->client);
    if (found == table.clients.end()) return std::nullopt;
    uint64_t relay = ++table.relay_counter;
    table.pending.emplace(
        relay, PendingQuestion{answerer->prompt_session, asker.client_id, answerer->client, request_id});
    return Recorded{relay, found->second.sink};
  });
  if (!recorded) {
    asker.sink->queue_reply(request_id,
                            refusal(wire::HostErrorCode::no_addressee, std::string{no_addressee}));
    return;
  }
  recorded->sink->queue_event(wire::event::Asked{recorded->relay, to, std::move(question)});
}

void answer_question(HostCore& core, const ClientEntry& answerer, uint64_t relay, std::string answer) {
  struct Delivery {
    std::shared_ptr<ClientSink> asker;
    uint64_t request_id = 0;
  };
  bool put_to_caller = false;
  auto delivery = core.clients.with([&](ClientTable& table) -> std::optional<Delivery> {
    auto found = table.pending.find(relay);
    if (found == table.pending.end() || found->second.answerer != answerer.client_id) return std::nullopt;
    put_to_caller = true;
    PendingQuestion question = found->second;
    table.pending.erase(found);
    auto asker = table.clients.find(question.asker);
    if (asker == table.clients.end()) return std::nullopt;  // the asker has gone: the answer is dropped
    return Delivery{asker->second.sink, question.request_id};
  });
  if (!put_to_caller) {
    logger()->debug("an answer to no question of the client: {}", relay);
    return;
  }
  if (!delivery) return;
  wire::ReplyResult answered{wire::Response{wire::response::Answered{std::move(answer)}}};
  if (!fits_in_frame(wire::HostJson{wire::host_json::Reply{delivery->request_id, answered}}))
    answered = refusal(wire::HostErrorCode::no_answer, "The answer was too long to pass on");
  delivery->asker->queue_reply(delivery->request_id, std::move(answered));
}

std::vector<AbandonedAsker> drop_questions_of(ClientTable& table, uint64_t departed) {
  std::vector<AbandonedAsker> abandoned;
  std::erase_if(table.pending, [&](const auto& item) {
    const PendingQuestion& question = item.second;
    if (question.asker == departed) return true;
    if (question.answerer != departed) return false;
    if (auto asker = table.clients.find(question.asker); asker != table.clients.end())
      abandoned.push_back(AbandonedAsker{asker->second.sink, question.request_id});
    return true;
  });
  return abandoned;
}

void tell_abandoned_askers(const std::vector<AbandonedAsker>& askers) {
  for (const auto& asker : askers)
    asker.sink->queue_reply(
        asker.request_id, refusal(wire::HostErrorCode::no_answer, "The Velto that was to answer went away"));
}

}  // namespace velto::host
