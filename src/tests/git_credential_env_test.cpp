// The environment that points git at Velto's credential configuration.
#include "src/sign_ins/git_credential_env.h"

#include <gtest/gtest.h>

namespace velto::sign_ins {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

// The tests call one function that extends git's numbered configuration entries, GIT_CONFIG_COUNT
// with its KEY and VALUE variables, by an include of Velto's file. The old count becomes the index
// of the new entry and then goes up by one: with "2" there, entry 2 is added and the count is 3.
// The list of names also covers the entries that were there before, after the four new ones. A bad
// count, a huge count and a lack of the executable are the edge cases.
TEST(GitCredentialEnv, AppendsOneIncludeAfterTheEntriesThere) {
  const std::filesystem::path exe = "/opt/velto/velto";
  struct Row {
    const char* name;
    std::optional<std::string_view> count;
    Pairs pairs;
    Names names;
  };
  const Row rows[] = {
      {"no entries yet",
       std::nullopt,
       {{"VELTO_GIT_CREDENTIAL", "/opt/velto/velto"},
        {"GIT_CONFIG_COUNT", "1"},
        {"GIT_CONFIG_KEY_0", "include.path"},
        {"GIT_CONFIG_VALUE_0", "/home/u/.velto/git-credentials.gitconfig"}},
       {"VELTO_GIT_CREDENTIAL/p", "GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0/p"}},
      {"two entries there",
       "2",
       {{"VELTO_GIT_CREDENTIAL", "/opt/velto/velto"},
        {"GIT_CONFIG_COUNT", "3"},
        {"GIT_CONFIG_KEY_2", "include.path"},
        {"GIT_CONFIG_VALUE_2", "/home/u/.velto/git-credentials.gitconfig"}},
       {"VELTO_GIT_CREDENTIAL/p", "GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_2", "GIT_CONFIG_VALUE_2/p",
        "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0", "GIT_CONFIG_KEY_1", "GIT_CONFIG_VALUE_1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto env = git_credential_env("/home/u/.velto", row.count, exe);
    EXPECT_EQ(env.pairs, row.pairs);
    EXPECT_EQ(env.names, row.names);
  }
}

// Empty text, letters, a sign, trailing characters and a number too large are all refused whole:
// "2x" is not read as 2. The new entry is then the first, so the count is 1.
TEST(GitCredentialEnv, ACountThatIsNoNumberCountsAsNone) {
  for (std::string_view count : {"", "x", "-1", "2x", "99999999999"}) {
    SCOPED_TRACE(std::string{count});
    const auto env = git_credential_env("/d", count, std::filesystem::path{"/v"});
    ASSERT_EQ(env.pairs.size(), 4u);
    EXPECT_EQ(env.pairs[1].second, "1");
  }
}

// One more than 4294967295 no longer fits in 32 bits, so the sum must be made in a wider type.
// Naming two variables for each old entry would exhaust memory, hence the bound on the names.
TEST(GitCredentialEnv, AHugeCountDoesNotNameBillionsOfEntries) {
  const auto env = git_credential_env("/d", "4294967295", std::filesystem::path{"/v"});
  EXPECT_EQ(env.pairs[1].second, "4294967296");
  EXPECT_LT(env.names.size(), 200000u);
}

TEST(GitCredentialEnv, NothingWithoutTheExecutable) {
  const auto env = git_credential_env("/d", "1", std::nullopt);
  EXPECT_TRUE(env.pairs.empty());
  EXPECT_TRUE(env.names.empty());
}

}  // namespace
}  // namespace velto::sign_ins
