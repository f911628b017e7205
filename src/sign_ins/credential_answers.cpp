#include "src/sign_ins/credential_answers.h"

#include "host/base/log.h"
#include "src/sign_ins/origin.h"
#include "src/sign_ins/renewal.h"
#include "src/sign_ins/sign_ins.h"
#include "src/sign_ins/typed.h"

namespace velto::sign_ins {
namespace {

namespace reply = host_asks::reply;
using host_asks::Reply;

auto logger() {
  return host::base::log::target("sign_ins");
}

uint64_t now_seconds() {
  return static_cast<uint64_t>(unix_now());
}

void drop_expired(std::vector<TypedCredential>& entries) {
  const uint64_t now = now_seconds();
  std::erase_if(entries, [&](const TypedCredential& entry) { return entry.expires <= now; });
}

std::optional<GitCredential> typed_for(Typed& typed, const std::string& origin,
                                       const std::optional<std::string>& session,
                                       const std::optional<std::string>& user) {
  return typed.entries().with([&](std::vector<TypedCredential>& entries) -> std::optional<GitCredential> {
    drop_expired(entries);
    for (const TypedCredential& entry : entries) {
      if (entry.origin != origin) continue;
      if (entry.session && entry.session != session) continue;
      const bool user_matches =
          entry.asked_user ? user == entry.asked_user : (!user || *user == entry.username);
      if (user_matches) return GitCredential{entry.username, entry.password};
    }
    return std::nullopt;
  });
}

Reply credential_reply(const GitCredential& credential) {
  return reply::Credential{credential.username, credential.password};
}

struct WindowAnswer {
  enum class Kind : uint8_t { signed_in, typed } kind = Kind::signed_in;
  std::string username;
  std::string password;
  bool remember = false;
};

std::optional<WindowAnswer> read_window_answer(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return std::nullopt;
  if (*kind == "signed_in") return WindowAnswer{};
  if (*kind != "typed") return std::nullopt;
  auto username = value.find("username");
  auto password = value.find("password");
  auto remember = value.find("remember");
  if (username == value.end() || !username->is_string() || password == value.end() ||
      !password->is_string() || remember == value.end() || !remember->is_boolean())
    return std::nullopt;
  return WindowAnswer{WindowAnswer::Kind::typed, username->get<std::string>(), password->get<std::string>(),
                      remember->get<bool>()};
}

Reply answer_get(CredentialServices& services, const std::string& origin,
                 const host_asks::CredentialRequest& request, const std::optional<std::string>& session) {
  if (auto stored = token_for_key(services.sign_ins, origin, request.username))
    return credential_reply(*stored);
  if (!session) return reply::Nothing{};
  if (auto typed = typed_for(services.typed, origin, session, request.username))
    return credential_reply(*typed);

  nlohmann::ordered_json payload{{"origin", origin},
                                 {"username", request.username ? nlohmann::ordered_json(*request.username)
                                                               : nlohmann::ordered_json(nullptr)}};
  const auto outcome = services.ask(*session, "credential", std::move(payload), questions::prompt_time_limit);
  using Kind = questions::RunQuestionOutcome::Kind;
  if (outcome.kind == Kind::not_asked) return reply::Nothing{};
  if (outcome.kind == Kind::not_answered || !outcome.answer) return reply::Quit{};
  auto answer = read_window_answer(*outcome.answer);
  if (!answer) return reply::Quit{};
  if (answer->kind == WindowAnswer::Kind::signed_in) {
    if (auto stored = token_for_key(services.sign_ins, origin, request.username))
      return credential_reply(*stored);
    return reply::Quit{};
  }
  if (!fits_git_line(answer->username) || !fits_git_line(answer->password)) return reply::Nothing{};
  services.typed.entries().with([&](std::vector<TypedCredential>& entries) {
    std::erase_if(entries, [&](const TypedCredential& entry) {
      return entry.origin == origin && entry.asked_user == request.username;
    });
    entries.push_back(TypedCredential{origin, answer->username, answer->password, request.username, session,
                                      now_seconds() + static_cast<uint64_t>(typed_lifetime.count()),
                                      answer->remember});
  });
  return reply::Credential{answer->username, answer->password};
}

Reply answer_store(CredentialServices& services, const std::string& origin,
                   const host_asks::CredentialRequest& request, const std::optional<std::string>& session) {
  if (!request.username || !request.password) return reply::Nothing{};
  auto confirmed = services.typed.entries().with([&](std::vector<TypedCredential>& entries) {
    std::optional<TypedCredential> found;
    for (TypedCredential& entry : entries) {
      if (entry.origin == origin && entry.password == *request.password && entry.session == session) {
        // Confirmed by git: later questions of any run may use it until it expires.
        entry.session.reset();
        found = entry;
        break;
      }
    }
    return found;
  });
  if (!confirmed || !confirmed->remember) return reply::Nothing{};
  auto https = https_origin_of(origin);
  if (!https) return reply::Nothing{};
  auto key = origin_with_user(*https, confirmed->username);
  if (!key) return reply::Nothing{};
  {
    auto key_lock = services.sign_ins.key_lock(*key);
    std::scoped_lock lock{*key_lock};
    services.sign_ins.store().store_sign_in(*key, SignIn{TypedSignIn{confirmed->username}, std::nullopt},
                                            confirmed->password, std::nullopt);
    services.sign_ins.changed();
  }
  services.typed.entries().with([&](std::vector<TypedCredential>& entries) {
    std::erase_if(entries, [&](const TypedCredential& entry) {
      return entry.origin == origin && entry.password == confirmed->password;
    });
  });
  return reply::Nothing{};
}

Reply answer_erase(CredentialServices& services, const std::string& origin,
                   const host_asks::CredentialRequest& request, const std::optional<std::string>& session) {
  if (request.password) {
    const std::string& rejected = *request.password;
    services.typed.entries().with([&](std::vector<TypedCredential>& entries) {
      std::erase_if(entries, [&](const TypedCredential& entry) {
        return entry.origin == origin && entry.password == rejected;
      });
    });
    for (const SignInStatus& status : services.sign_ins.store().list()) {
      if (key_origin(status.origin) != origin) continue;
      auto key_lock = services.sign_ins.key_lock(status.origin);
      std::scoped_lock lock{*key_lock};
      auto stored = services.sign_ins.read_stored_credential(status.origin);
      if (!stored || stored->access_token != rejected) continue;
      RenewalOutcome outcome = renew_token(services.sign_ins, status.origin, stored->record);
      if (std::holds_alternative<renewal::CannotBeRenewed>(outcome)) {
        logger()->info("{}: the token was rejected and cannot be renewed; signed out", status.origin);
        services.sign_ins.sign_out(status.origin);
      }
    }
  }
  if (session) {
    (void)services.ask(*session, "credential_rejected", nlohmann::ordered_json{{"origin", origin}},
                       rejected_notice_limit);
  }
  return reply::Nothing{};
}

}  // namespace

bool fits_git_line(std::string_view text) {
  return text.find_first_of(std::string_view{"\n\r\0", 3}) == std::string_view::npos;
}

host_asks::Reply answer_credential_question(CredentialServices& services,
                                            const host_asks::CredentialRequest& request,
                                            const std::optional<std::string>& session) {
  if (!request.protocol || !request.host) return reply::Nothing{};
  auto origin = origin_of(*request.protocol + "://" + *request.host);
  if (!origin) return reply::Nothing{};
  switch (request.operation) {
    case host_asks::CredentialOperation::get:
      return answer_get(services, *origin, request, session);
    case host_asks::CredentialOperation::store:
      return answer_store(services, *origin, request, session);
    case host_asks::CredentialOperation::erase:
      return answer_erase(services, *origin, request, session);
  }
  return reply::Nothing{};
}

}  // namespace velto::sign_ins
