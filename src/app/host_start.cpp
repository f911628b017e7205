#include "src/app/host_start.h"

#include <sodium.h>

#include <array>
#include <cstdlib>

#include "host/base/atomic_file.h"
#include "host/base/log.h"
#include "host/base/private_files.h"
#include "host/base/random_id.h"
#include "host/direct_lane.h"
#include "host/host_core.h"
#include "host/line_editor.h"
#include "host/local_host.h"
#include "host/server.h"
#include "host/wire/codec.h"
#include "host/wire/endpoint.h"
#include "src/product/starter.h"
#include "src/sign_ins/git_credential_env.h"

namespace velto::app {
namespace {

using host::base::IoError;

// The environment variable's value, when it is set and not empty.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string{value};
}

// A home made by an older version, or under a loose file-creation mask, is
// closed to other users; the starter script, which holds only the program's
// path and is written anew at every start, keeps its mode.
void mend_home(const std::filesystem::path& home_dir) {
  const auto mended = host::base::mend_private_tree(home_dir, {"bin/velto"});
  const auto logger = host::base::log::target("host");
  if (mended.entries > 0)
    logger->info("closed {} files and folders of {} to other users", mended.entries, home_dir.string());
  if (mended.failed > 0)
    logger->warn("could not close {} files and folders of {} to other users", mended.failed,
                 home_dir.string());
}

void write_starter(const std::filesystem::path& home_dir) {
  const auto logger = host::base::log::target("host");
  const auto program = product::starter_program();
  if (!program) {
    logger->warn("could not write the starter: the path of the running executable is not known");
    return;
  }
  if (auto written = product::write_starter_script(home_dir, *program); !written) {
    logger->warn("could not write the starter: {}", written.error().text());
  }
}

}  // namespace

host_links::HostState::LaneFinder direct_lanes(const StartedHost& host) {
  std::weak_ptr<host::HostCore> core = host.core;
  const uint16_t port = host.port;
  return [core, port](uint16_t local_port, uint16_t host_port) -> std::shared_ptr<host::DirectLane> {
    auto live = core.lock();
    if (!live || host_port != port) return nullptr;
    return host::find_direct_lane(live, local_port);
  };
}

std::string make_host_token() {
  return host::base::random_uuid_hex();
}

std::string endpoint_text(uint16_t port, const std::string& token) {
  return host::wire::encode(host::wire::Endpoint{port, token});
}

host::base::Result<StartedHost, ErrorText> start_host(
    std::optional<std::filesystem::path> shell_bootstrap_log_dir) {
  auto home = host::velto_home_dir(false);
  if (!home) return ErrorText{home.error()};
  const std::filesystem::path endpoint_path = home.value() / host::endpoint_file_name;
  const std::filesystem::path dir = endpoint_path.parent_path();
  if (dir.empty()) return ErrorText{"the endpoint file lies in no directory"};

  // The home holds the store, the sign-ins, the pairing key and the host's
  // token: only this user may enter it.
  if (auto made = host::base::make_private_directories(dir); !made) return ErrorText{made.error().text()};
  // Channels of shells whose host was killed stay behind in the temporary
  // directory; this host has none yet.
  host::sweep_stale_line_editors();

  const auto count = env_text("GIT_CONFIG_COUNT");
  auto git_env = sign_ins::git_credential_env(dir, count);

  auto listener = host::open_listener();
  if (!listener) return ErrorText{listener.error().text()};
  const uint16_t port = listener.value().port;
  std::string token = make_host_token();

  // The file is in place before any thread of the host runs; clients that
  // come early wait in the listener's backlog.
  if (auto written = host::base::write_file_atomically(endpoint_path, endpoint_text(port, token)); !written) {
    return ErrorText{written.error().text()};
  }

  auto core = std::make_shared<host::HostCore>(host::HostConfig{
      .home_dir = dir,
      .endpoint_path = endpoint_path,
      .token = token,
      .git_env = std::move(git_env.pairs),
      .shell_bootstrap_log_dir = std::move(shell_bootstrap_log_dir),
      .git_wsl_names = std::move(git_env.names),
  });
  // Starts the accept and keeper threads; a thread that cannot be started
  // throws and ends the process, as it must: without them there is no host.
  auto server = host::HostServer::start(std::move(listener).value(), core);
  if (!server) return ErrorText{server.error().text()};

  write_starter(dir);
  mend_home(dir);
  return StartedHost{endpoint_path, std::move(token), std::move(core), std::move(server).value(), port};
}

}  // namespace velto::app
