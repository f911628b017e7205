/*
 * Checks the asset scope in two layers: first the glob rules alone, then a scope that puts the
 * home directory in place of `$HOME` and holds a path against its patterns.
 */
#include "src/shell/asset_scope.h"

#include <gtest/gtest.h>

namespace velto::shell {
namespace {

TEST(GlobMatches, Cases) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"/a/*", "/a/b", true},
      {"/a/*", "/a/b/c", false},  // one star stays within a segment
      {"/a/**", "/a/b/c", true},
      {"/a/**", "/a/", true},
      {"/a/**/c", "/a/c", true},  // "**/" may stand for no directory
      {"/a/**/c", "/a/x/y/c", true},
      {"/a/**/c", "/a/x/y/d", false},
      {"**/*", "/etc/passwd", true},
      {"**/*", "relative", true},
      {"/a/?", "/a/b", true},
      {"/a/?", "/a/", false},
      {"/a/?", "/a//", false},
      {"/home/u/.velto/**", "/home/u/.veltox/f", false},
      {"/home/u/.velto/**", "/home/u/.velto/shell-integration/zsh/.zshrc", true},
      {"/x/*.js", "/x/main.js", true},
      {"/x/*.js", "/x/main.css", false},
      {"", "", true},
      {"", "/a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{c.pattern} + " ~ " + c.path);
    EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches);
  }
}

TEST(AssetScope, ExpandsHomeAndWantsAbsolutePaths) {
  const AssetScope scope{{"$HOME/.velto/**", "/opt/velto/icons/*.png"}, "/home/u"};
  EXPECT_TRUE(scope.allows("/home/u/.velto/velto.config"));
  EXPECT_FALSE(scope.allows("/home/other/.velto/velto.config"));
  EXPECT_TRUE(scope.allows("/opt/velto/icons/16x16.png"));
  EXPECT_FALSE(scope.allows("/opt/velto/icons/sub/16x16.png"));
  EXPECT_FALSE(scope.allows("home/u/.velto/velto.config"));
}

TEST(AssetScope, HomePatternsNameNothingWithoutAHome) {
  const AssetScope scope{{"$HOME/.velto/**"}, ""};
  EXPECT_FALSE(scope.allows("/.velto/velto.config"));
}

}  // namespace
}  // namespace velto::shell
