// The rejection value of the terminal and host commands: its JSON form, both
// code lists, and the version refusals with their default names.
#include "src/host_links/command_error.h"

#include <gtest/gtest.h>

namespace velto::host_links {
namespace {

namespace wire = host::wire;

// The tests build command errors in each of the ways there are here, from a host's error, from an
// application code, as an internal error and through functions with fixed sentences. They then
// read the code and message back, through the accessors or as JSON. The codes are compared as text
// because that text is what the JSON carries.
TEST(CommandError, RejectsWithCodeThenMessage) {
  const auto json =
      CommandError::from_host(wire::HostError{wire::HostErrorCode::attached_elsewhere, "Shown elsewhere"})
          .to_json();
  EXPECT_EQ(json.dump(), R"({"code":"attachedElsewhere","message":"Shown elsewhere"})");
}

TEST(CommandError, CodesOfBothLists) {
  struct Case {
    CommandError error;
    std::string_view code;
  };
  // Host codes and application codes end up in one namespace of camel-case strings, so
  // session_not_found becomes "sessionNotFound" whichever list it came from.
  const Case cases[] = {
      {CommandError::from_host(wire::HostErrorCode::session_not_found, "m"), "sessionNotFound"},
      {CommandError::from_host(wire::HostErrorCode::io, "m"), "io"},
      {CommandError::from_host(wire::HostErrorCode::no_addressee, "m"), "noAddressee"},
      {CommandError::from_host(wire::HostErrorCode::borrowed, "m"), "borrowed"},
      // A code the host's reader did not know arrives as "unknown" and stays it.
      {CommandError::from_host(wire::HostErrorCode::unknown, "m"), "unknown"},
      {CommandError::make(AppCode::shell_already_runs, "m"), "shellAlreadyRuns"},
      {CommandError::make(AppCode::host_not_started, "m"), "hostNotStarted"},
      {CommandError::make(AppCode::this_velto_too_old, "m"), "thisVeltoTooOld"},
      {CommandError::make(AppCode::name_missing, "m"), "nameMissing"},
      {CommandError::internal("m"), "internal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The accessor and the JSON must give the same string, so both are checked against one
    // expectation.
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.to_json()["code"], c.code);
  }
}

TEST(CommandError, FixedSentences) {
  struct Case {
    CommandError error;
    std::string_view code;
    std::string_view message;
  };
  // For the version refusals, true means that the other side is too old and false that it is too
  // new. Without a name the first sentence says "this machine" and the second "the other machine";
  // with "laptop" the name takes that place.
  const Case cases[] = {
      {connection_lost_error(), "connectionLost", "The connection to the host is lost"},
      {unexpected_reply_error(), "unexpectedReply", "The host answered something else"},
      {not_connected_error(), "notConnected", "Not connected to that machine"},
      {foreign_terminal_error(), "unexpectedReply", "A terminal of another machine has this id here"},
      {session_not_found_error("T1"), "sessionNotFound", "No session runs under T1"},
      {version_mismatch_error(true, std::nullopt), "hostTooOld",
       "Velto on this machine is too old for this Velto. Update it there."},
      {version_mismatch_error(false, std::nullopt), "thisVeltoTooOld",
       "Velto on the other machine is too new for this Velto. Update this Velto."},
      {version_mismatch_error(true, "laptop"), "hostTooOld",
       "Velto on laptop is too old for this Velto. Update it there."},
  };
  for (const auto& c : cases) {
    // The message labels the case because codes repeat: a foreign terminal shares
    // "unexpectedReply" with an unexpected reply.
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
  }
}

}  // namespace
}  // namespace velto::host_links
