// The bodies of the sign-in commands: the browser sign-in and the sign-out are tasks whose work runs on the
// blocking pool (the sign-in waits there for the browser); the cancel and the list are inline and only take
// short locks.

#include "src/sign_ins/sign_ins.h"

#include "src/commands/bodies.h"
#include "src/sign_ins/oauth_clients.h"
#include "src/sign_ins/origin.h"
#include "src/sign_ins/sign_in_flow.h"

namespace velto::app::bodies {

using nlohmann::ordered_json;

// A remote that yields no origin is answered with null, not with an error.
CommandResult sign_ins_origin_of(CommandCall& call) {
  const std::string remote = VELTO_TRY(call.text("remote"));
  auto origin = sign_ins::origin_of_remote(remote);
  return origin ? ordered_json(*origin) : ordered_json(nullptr);
}

CommandResult sign_ins_sign_in(CommandCall& call) {
  auto sign_ins = VELTO_TRY(call.state<sign_ins::SignIns>("signIns"));
  std::string origin = VELTO_TRY(call.text("origin"));
  sign_ins::Provider provider = VELTO_TRY(call.record("provider", sign_ins::provider_from_json));
  return call.run_blocking(
      [sign_ins, origin = std::move(origin), provider = std::move(provider)]() -> CommandResult {
        // Waits on the pool's thread until the sign-in ends; `sign_ins_cancel` reaches the same
        // `SignIns` state by origin from its own call meanwhile.
        auto status = sign_ins::sign_in(*sign_ins, origin, provider);
        if (!status) return CommandError::sentence(std::move(status).error());
        // `username` is null in every answer of this command; the origin comes from the status,
        // not from the argument.
        return ordered_json{
            {"origin", status->origin}, {"username", nullptr}, {"persistent", status->persistent}};
      });
}

CommandResult sign_ins_cancel(CommandCall& call) {
  auto sign_ins = VELTO_TRY(call.state<sign_ins::SignIns>("signIns"));
  const std::string origin = VELTO_TRY(call.text("origin"));
  sign_ins::cancel_sign_in(*sign_ins, origin);
  return ordered_json(nullptr);
}

// The argument is named "origin" but is used as a key, which must itself yield an origin.
CommandResult sign_ins_sign_out(CommandCall& call) {
  auto sign_ins = VELTO_TRY(call.state<sign_ins::SignIns>("signIns"));
  std::string key = VELTO_TRY(call.text("origin"));
  return call.run_blocking([sign_ins, key = std::move(key)]() -> CommandResult {
    // A key without an origin is answered with null like a finished sign-out, before any lock is
    // asked for.
    if (!sign_ins::key_origin(key)) return ordered_json(nullptr);
    // Declared before `lock`, so that it is destroyed after it and the mutex is released first.
    // The lock belongs to this key and is held for the whole sign-out.
    auto key_lock = sign_ins->key_lock(key);
    std::scoped_lock lock{*key_lock};
    sign_ins->sign_out(key);
    return ordered_json(nullptr);
  });
}

// Reads only the store's list; nothing here waits for a sign-in.
CommandResult sign_ins_list(CommandCall& call) {
  auto sign_ins = VELTO_TRY(call.state<sign_ins::SignIns>("signIns"));
  return sign_ins::status_list_json(sign_ins->store().list());
}

CommandResult sign_ins_oauth_clients(CommandCall&) {
  return sign_ins::oauth_clients_json(sign_ins::built_oauth_clients());
}

}  // namespace velto::app::bodies
