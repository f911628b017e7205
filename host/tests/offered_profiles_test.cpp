// Profiles offered to paired machines: the offer and its notices, and which
// profile a paired machine's new shell gets, with what.
#include "host/offered_profiles.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "host/request_dispatcher.h"
#include "host/tests/sink_probe.h"
#include "tests/support/temp_dir.h"

namespace velto::test {
namespace {

namespace req = wire::request;
using wire::HostErrorCode;

// Fills in only the path of the profile, leaving its other fields at their defaults. The version
// comes back in the tests as the integration version and as the last part of the integration
// directory, so the default "3" ends in shell-integration/3.
wire::OfferedProfile offered(std::string name, std::string shell_path, std::string version = "3") {
  wire::ShellProfile profile;
  profile.path = std::move(shell_path);
  return wire::OfferedProfile{std::move(name), std::move(profile), std::move(version)};
}

// The tests call the host's functions directly, without a connection, and pass a probe's entry as
// the client that asks. An entry without a machine counts as local, as desk does; far and near
// speak for the paired machines m1 and m2.
class OfferedProfiles : public ::testing::Test {
 protected:
  OfferedProfiles() {
    host::HostConfig config;
    config.home_dir = home.path();
    core = std::make_unique<host::HostCore>(std::move(config));
    // offer_profiles is handed only the entry of desk, so it can reach far and near only through
    // the core's client table. Without this step no notice would arrive.
    for (SinkProbe* probe : {&desk, &far, &near})
      core->clients.with(
          [&](host::ClientTable& table) { table.clients[probe->entry.client_id] = probe->entry; });
  }

  // The offer always comes from desk. A later call replaces the earlier offer with its default,
  // which lets a test change the offer midway.
  void offer(std::vector<wire::OfferedProfile> profiles,
             std::optional<std::string> default_profile = std::nullopt) {
    host::offer_profiles(*core, desk.entry,
                         req::OfferProfiles{std::move(profiles), std::move(default_profile)});
  }

  // Asks as far, so a shell prepared here belongs to m1. The tests read the prepared options
  // directly, so the offered paths need not exist on the machine that runs them.
  host::base::Result<host::OfferedShellStart, wire::HostError> start(
      std::optional<std::string> profile, std::optional<std::string> working_dir = std::nullopt) {
    return host::prepare_offered_shell(*core, far.entry,
                                       req::StartShell{std::move(profile), std::move(working_dir)});
  }

  // The first check returns from this helper alone, since error() may be read only on a failed
  // result; the calling test goes on. Codes are compared by name so that a mismatch prints
  // readable text.
  static void expect_error(const host::base::Result<host::OfferedShellStart, wire::HostError>& result,
                           HostErrorCode code, std::string_view message) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(wire::enum_name(result.error().code), wire::enum_name(code));
    EXPECT_EQ(result.error().message, message);
  }

  // Declared before the core because members are destroyed in reverse order: the directory
  // outlives the core that was configured with its path.
  TempDir home;
  std::unique_ptr<host::HostCore> core;
  SinkProbe desk{1, std::nullopt, "desk"};
  SinkProbe far{2, "m1", "far"};
  SinkProbe near{3, "m2", "near"};
};

TEST_F(OfferedProfiles, EveryPairedMachineIsToldWhatIsOffered) {
  offer({offered("Bash", "/bin/bash"), offered("Zsh", "/bin/zsh")}, "Zsh");
  const wire::event::ProfilesOffered told{{"Bash", "Zsh"}, "Zsh"};
  // The whole list is compared, so a machine that was told twice would fail as well as one that
  // was not told. Draining also clears the way for the second offer below.
  for (SinkProbe* machine : {&far, &near})
    EXPECT_EQ(events_of<wire::event::ProfilesOffered>(machine->drain()), std::vector{told});
  EXPECT_TRUE(events_of<wire::event::ProfilesOffered>(desk.drain()).empty());

  // An empty list offers nothing: no names, and no default either.
  offer({}, "Zsh");
  EXPECT_EQ(events_of<wire::event::ProfilesOffered>(far.drain()),
            std::vector{wire::event::ProfilesOffered{}});
}

TEST_F(OfferedProfiles, NoShellsWithoutAnOfferAndNoneForLocalClients) {
  expect_error(start(std::nullopt), HostErrorCode::new_shells_off,
               "This machine lets others open no new shells");
  // An empty offer counts as no offer. Asking by name still gives new_shells_off, not the error
  // for an unknown name, so the missing offer is what decides.
  offer({});
  expect_error(start("Bash"), HostErrorCode::new_shells_off, "This machine lets others open no new shells");
  // With an offer in place, the refusal below can only come from desk being a local client.
  offer({offered("Bash", "/bin/bash")});
  auto local = host::prepare_offered_shell(*core, desk.entry, req::StartShell{});
  expect_error(local, HostErrorCode::invalid_request, "A shell of this machine is started by PtySpawn");
}

TEST_F(OfferedProfiles, TheProfileByNameElseTheDefaultElseTheFirst) {
  struct Case {
    std::string name;
    std::optional<std::string> default_profile;
    std::optional<std::string> asked;
    std::string shell;
  };
  // The first, the default and the asked profile are three different shells, so each rule gives a
  // path that the other two could not. In the first case Fish wins although Zsh is the default and
  // Bash comes first.
  const Case cases[] = {
      {"a name picks its profile", "Zsh", "Fish", "/usr/bin/fish"},
      {"no name picks the default", "Zsh", std::nullopt, "/bin/zsh"},
      {"no name and no default picks the first", std::nullopt, std::nullopt, "/bin/bash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    offer({offered("Bash", "/bin/bash"), offered("Zsh", "/bin/zsh"), offered("Fish", "/usr/bin/fish")},
          c.default_profile);
    auto started = start(c.asked);
    ASSERT_TRUE(started.ok()) << started.error().message;
    EXPECT_EQ(started->options.profile.path, c.shell);
    // The request carries no size, so the shell starts at 80 by 24.
    EXPECT_EQ(started->options.size, (wire::TerminalSize{80, 24}));
    EXPECT_EQ(started->options.integration_version, "3");
    EXPECT_EQ(started->integration_dir, home.path() / "shell-integration" / "3");
    EXPECT_EQ(started->owner, host::MachineOwner{"m1"});
  }
  // The last case's offer still stands here. An unknown name is an error and does not fall back to
  // the default or the first profile.
  expect_error(start("Nushell"), HostErrorCode::invalid_request,
               "This machine offers no profile of that name");
}

TEST_F(OfferedProfiles, EachShellHasItsOwnIdAndSessionToken) {
  auto profile = offered("Bash", "/bin/bash");
  // A variable of the profile's own shows that the session token is added to its environment and
  // does not replace it.
  profile.profile.env = std::map<std::string, std::string>{{"EDITOR", "vi"}};
  offer({profile});
  auto first = start(std::nullopt);
  auto second = start(std::nullopt);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->options.terminal_id.size(), 36u);
  EXPECT_NE(first->options.terminal_id, second->options.terminal_id);
  const auto& env = *first->options.profile.env;
  EXPECT_EQ(env.at("EDITOR"), "vi");
  EXPECT_EQ(env.at("VELTO_SESSION_TOKEN").size(), 32u);
  EXPECT_EQ(env.at("VELTO_SESSION_TOKEN").find('-'), std::string::npos);
  // Both shells come from one offer, so the token has to be made at each start and not once with
  // the offer.
  EXPECT_NE(env.at("VELTO_SESSION_TOKEN"), second->options.profile.env->at("VELTO_SESSION_TOKEN"));
}

TEST_F(OfferedProfiles, AWorkingDirectoryCountsOnlyWhenItExists) {
  auto profile = offered("Bash", "/bin/bash");
  profile.profile.working_dir = "~/src";
  offer({profile});
  auto there = start(std::nullopt, home.path().string());
  ASSERT_TRUE(there.ok());
  EXPECT_EQ(there->options.profile.working_dir, home.path().string());
  // Nothing creates this directory. The start still succeeds and keeps the profile's own
  // directory, "~/src", with the tilde not expanded.
  auto missing = start(std::nullopt, (home / "nowhere").string());
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->options.profile.working_dir, "~/src");
}

TEST_F(OfferedProfiles, AnUnusableIntegrationVersionFailsTheStart) {
  // The version becomes a directory name under shell-integration, and "../x" would lead out of it,
  // to x directly under the home directory.
  offer({offered("Bash", "/bin/bash", "../x")});
  expect_error(start(std::nullopt), HostErrorCode::invalid_request,
               "Not a version of the shell integration: ../x");
}

// ---------------------------------------------------------------------------
// Shells started for a paired machine

std::string read_when_written(const std::filesystem::path& path) {
  std::string text;
  // The shell's redirection creates the file before echo writes to it, so waiting for the file to
  // exist would not be enough. Each try opens it afresh; if the time runs out, the text is empty
  // and the caller's length check fails.
  eventually([&] {
    std::ifstream in{path};
    std::getline(in, text);
    return !text.empty();
  });
  return text;
}

TEST_F(OfferedProfiles, StartShellRunsTheOfferedShellOwnedByTheMachineAndShownNowhere) {
  wire::ShellProfile sh;
  sh.path = "/bin/sh";
  // Writes the token, a space and the working directory to the file named by OUT. The sleep then
  // takes the shell's place, so the terminal is still there to be inspected.
  sh.args = std::vector<std::string>{"-c", "echo \"$VELTO_SESSION_TOKEN $(pwd)\" > \"$OUT\"; exec sleep 30"};
  sh.enable_shell_integration = false;
  sh.inject_velto_cli = false;
  std::vector<std::string> ids;
  std::vector<std::string> seen;
  for (const char* out : {"first", "second"}) {
    // Each round needs its own output file, hence a new offer each time. The request names no
    // profile and so gets the only one offered.
    sh.env = std::map<std::string, std::string>{{"OUT", (home / out).string()}};
    offer({{"Sh", sh, "3"}});
    auto started =
        host::handle_request(*core, far.entry, req::StartShell{std::nullopt, home.path().string()});
    ASSERT_TRUE(started.ok()) << started.error().message;
    ids.push_back(std::get<wire::response::Started>(started.value()).terminal_id);
    seen.push_back(read_when_written(home / out));
  }
  EXPECT_NE(ids[0], ids[1]);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(ids[i].size(), 36u);
    // The shell got its own session token and the asked working directory.
    EXPECT_EQ(seen[i].size(), 33 + home.path().string().size());
    // The length above is 32 for the token, one for the space, and the path. With this ending,
    // exactly the first 32 characters are left for the token, which the comparison after the loop
    // relies on.
    EXPECT_TRUE(seen[i].ends_with(" " + home.path().string()));
    auto terminal = host::find_terminal(core->sessions, ids[i]);
    ASSERT_TRUE(terminal);
    // The lock is held until the end of the round, so it is released before the shells are killed
    // below.
    auto state = terminal->lock();
    EXPECT_EQ(state->owner, host::Owner{host::MachineOwner{"m1"}});
    // Starting a shell does not show it: the machine owns it, but no window has it until one
    // attaches.
    EXPECT_FALSE(state->attached);
    EXPECT_EQ(state->size, (wire::TerminalSize{80, 24}));
  }
  EXPECT_NE(seen[0].substr(0, 32), seen[1].substr(0, 32));
  // The owner may kill its shells from afar. This also ends the sleeps, which would otherwise
  // outlive the checks.
  for (const auto& id : ids) EXPECT_TRUE(host::handle_request(*core, far.entry, req::PtyKill{id}).ok());
}

}  // namespace
}  // namespace velto::test
