// Room in the session list: a terminal's counted share holds what any client
// is told of it, the room is used to the byte and no further, and client
// names are cut without splitting a character.
#include "host/session_list_room.h"

#include <gtest/gtest.h>

#include <limits>

#include "host/request_bounds.h"
#include "host/wire/codec.h"

namespace velto::test {
namespace {

namespace wire = host::wire;
using host::ClientEntry;
using host::ClientWindow;

TEST(SessionListRoom, AShareHoldsTheLongestDescriptionAnyClientIsGiven) {
  // Everything the asker does not choose at its longest: a paired machine's
  // client with the longest name shows a terminal another machine opened.
  const std::string controls(host::max_id_bytes, '\x01');
  const ClientEntry shower{std::string(host::max_client_name_bytes, '\x01'), 7, nullptr, controls, true};
  wire::SessionPlacement placement;
  placement.title = "a \"quoted\" title\n";
  wire::ShellProfile profile;
  profile.path = "/bin/sh";
  host::TerminalState state;
  state.owner = host::MachineOwner{std::string(host::max_id_bytes - 1, '\x01') + "\x02"};
  state.attached = host::new_attachment(shower, ClientWindow{"w", shower.client_id}, 1);
  state.size = {std::numeric_limits<uint16_t>::max(), std::numeric_limits<uint16_t>::max()};
  state.version = std::numeric_limits<uint64_t>::max();
  state.placement = placement;
  host::Terminal terminal{"t1", profile, std::move(state)};
  const size_t share = host::session_list_share("t1", profile, placement);
  auto locked = terminal.lock();
  const auto info = host::session_info_for_client(terminal, *locked, 8, std::nullopt);
  EXPECT_LE(wire::encode(info).size() + 1, share);
}

TEST(SessionListRoom, IsUsedToTheByteAndNoFurther) {
  host::SessionTable table;
  const size_t room = host::session_list_room();
  table.terminals["a"].list_share = room / 2;
  table.terminals["b"].list_share = room / 4;
  const size_t left = room - room / 2 - room / 4;
  EXPECT_TRUE(host::session_list_has_room(table, left));
  EXPECT_FALSE(host::session_list_has_room(table, left + 1));
  // A terminal's new share replaces its old one.
  EXPECT_TRUE(host::session_list_has_room(table, left + room / 4, "b"));
  EXPECT_FALSE(host::session_list_has_room(table, left + room / 4 + 1, "b"));
}

TEST(SessionListRoom, ClientNamesAreCutAtACharacterBoundary) {
  const size_t bound = host::max_client_name_bytes;
  struct Case {
    const char* name;
    std::optional<std::string> given;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"no name", std::nullopt, std::nullopt},
      {"at the bound", std::string(bound, 'n'), std::string(bound, 'n')},
      {"one byte over", std::string(bound + 1, 'n'), std::string(bound, 'n')},
      // "é" is two bytes: the one that would straddle the bound goes whole.
      {"a character across the bound", std::string(bound - 1, 'n') + "\xC3\xA9", std::string(bound - 1, 'n')},
      {"a character ending at the bound", std::string(bound - 2, 'n') + "\xC3\xA9" + "n",
       std::string(bound - 2, 'n') + "\xC3\xA9"},
      // A four-byte character whose last byte would be cut.
      {"a long character across the bound", std::string(bound - 3, 'n') + "\xF0\x9F\x98\x80",
       std::string(bound - 3, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::bounded_client_name(c.given), c.kept);
  }
}

}  // namespace
}  // namespace velto::test
