// The relay of questions: helpers inside a terminal ask (`ask`) without knowing
// which Velto application shows their terminal; the relay finds the client that
// is to answer, records the question under a relay id and sends that client
// the event `asked`; the client's `answer` goes back to the asker as the reply
// to its `ask`.
//
// The relay's state lives in the client table (host_core.h) and changes only
// under its lock; messages are queued after the lock is released. Called from
// connection threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/client_entry.h"
#include "host/host_core.h"
#include "host/wire/addressee.h"

namespace velto::host {

// Handles an `ask` that carries a request id. Answers only through the asker's
// sink: now with an error, or later with the answer.
void ask_question(HostCore& core, const ClientEntry& asker, uint64_t request_id, const wire::Addressee& to,
                  std::string question);

// Hands an answer to the asker of the relay id, when the answering client is
// the one the question was put to; anything else is logged and dropped.
void answer_question(HostCore& core, const ClientEntry& answerer, uint64_t relay, std::string answer);

// An asker whose answerer went away, still to be told.
struct AbandonedAsker {
  std::shared_ptr<ClientSink> sink;
  uint64_t request_id = 0;
};

// The relay's part of a client's departure, under the client-table lock (the
// departing entry already removed): its own questions are dropped; the askers
// of questions put to it are returned.
std::vector<AbandonedAsker> drop_questions_of(ClientTable& table, uint64_t departed);

// Sends each abandoned asker noAnswer "The Velto that was to answer went away".
void tell_abandoned_askers(const std::vector<AbandonedAsker>& askers);

}  // namespace velto::host
