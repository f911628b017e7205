/*
 * Makes the sign-in state and the closure that answers credential questions from it. The state
 * reaches the browser through a task on the main loop and reports changes to the windows through
 * its listener; a credential question may travel back through the same window handle as a run
 * question. Both closures hold that handle weakly and cope with its being gone.
 */
#include "src/app/sign_ins_setup.h"

#include <gio/gio.h>

#include <chrono>
#include <future>

#include "src/questions/run_questions.h"
#include "src/shell/main_thread.h"
#include "src/shell/uri_launch.h"
#include "src/sign_ins/credential_answers.h"
#include "src/sign_ins/git_config.h"

namespace velto::app {
namespace {

constexpr std::chrono::seconds opener_limit{30};

// Opens the address in the desktop's default browser, on the main loop where the desktop's launch context
// lives; the failure's text, or none.
std::optional<std::string> open_in_browser(const std::string& url) {
  // Shared with the posted task, which may still run after the wait below has given up and this
  // frame is gone.
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = done->get_future();
  shell::run_on_main([url, done] {
    GError* error = nullptr;
    if (shell::launch_default_for_uri(url, &error)) {
      done->set_value(std::nullopt);
      return;
    }
    // Copied before `g_error_free`, since the message belongs to the error.
    std::string text = error && error->message && *error->message
                           ? error->message
                           : "the desktop has no program for web addresses";
    if (error) g_error_free(error);
    done->set_value("Could not open the sign-in page: " + text);
  });
  // Giving up does not cancel the task: it can still open the page later, and its answer then goes
  // unread.
  if (result.wait_for(opener_limit) != std::future_status::ready)
    return std::string{"Could not open the sign-in page: the desktop did not answer"};
  return result.get();
}

}  // namespace

std::shared_ptr<sign_ins::SignIns> make_sign_ins(std::shared_ptr<host_links::AppHandle> windows) {
  const std::filesystem::path dir = sign_ins::sign_ins_dir();
  sign_ins::SignInsServices services{sign_ins::desktop_secret_store(), sign_ins::curl_http_client(),
                                     open_in_browser};
  auto state = std::make_shared<sign_ins::SignIns>(dir, std::move(services), sign_ins::load_sign_ins(dir));
  sign_ins::write_git_credentials_config(*state);
  // The listener lives inside the state, so a strong handle here would keep the window layer alive
  // as long as the sign-ins.
  std::weak_ptr<host_links::AppHandle> weak_windows = windows;
  state->set_change_listener([weak_windows](const std::vector<sign_ins::SignInStatus>& list) {
    if (auto handle = weak_windows.lock())
      handle->emit_all("sign-ins-changed", sign_ins::status_list_json(list));
  });
  return state;
}

commands::CredentialAnswerer credential_answerer(std::shared_ptr<sign_ins::SignIns> sign_ins,
                                                 std::shared_ptr<sign_ins::Typed> typed,
                                                 std::shared_ptr<host_links::AppHandle> windows,
                                                 std::shared_ptr<questions::RunQuestions> run_questions) {
  // The window layer is held weakly: it holds the question dispatch that holds this answerer.
  std::weak_ptr<host_links::AppHandle> weak_windows = windows;
  return [sign_ins, typed, weak_windows, run_questions](const host_asks::CredentialRequest& request,
                                                        const std::optional<std::string>& session) {
    // Built anew for each question. The inner lambda captures by reference, so the services must
    // not outlive this call.
    sign_ins::CredentialServices services{
        *sign_ins, *typed,
        [&](std::string_view id, std::string_view kind, nlohmann::ordered_json payload,
            std::chrono::milliseconds limit) {
          auto handle = weak_windows.lock();
          // With the windows gone nobody can be asked, so the question ends with a default
          // outcome.
          if (!handle) return questions::RunQuestionOutcome{};
          return questions::ask_run_question(*handle, *run_questions, id, kind, std::move(payload), limit);
        }};
    return sign_ins::answer_credential_question(services, request, session);
  };
}

}  // namespace velto::app
