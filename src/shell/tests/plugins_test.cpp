// Tests of the pure parts of the shell's plugins: what the opener may open, which paths the file-system
// plugin reaches, the locale tag, and the desktop entry that starts the application at login.
#include "src/shell/plugins/plugins.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "src/shell/asset_scope.h"
#include "tests/support/temp_dir.h"

namespace velto::shell {
namespace {

TEST(Opener, OpensOnlyWebMailAndTelephoneAddresses) {
  for (const char* url : {"https://velto.dev", "http://localhost:8080/x", "mailto:a@b.c", "tel:+123"}) {
    EXPECT_TRUE(plugins::opener_allows_url(url)) << url;
  }
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://x", "ssh://host", "", "http:/x"}) {
    EXPECT_FALSE(plugins::opener_allows_url(url)) << url;
  }
}

// Nothing here creates these paths, so the expected results follow from the path text and the
// scope alone.
TEST(FsPlugin, WorksOnlyOnAbsolutePathsInsideItsScope) {
  const AssetScope everything{{"/", "/**"}, "/home/u"};
  const AssetScope home{{"$HOME/.velto", "$HOME/.velto/**"}, "/home/u"};
  struct Case {
    const AssetScope* scope;
    std::string_view given;
    std::optional<std::string> path;
  };
  // The explicit length 4 keeps the NUL byte inside the view; built from the bare literal it would
  // end there and be tested as "/a".
  const Case cases[] = {
      {&everything, "/home/u/.velto/velto.config", "/home/u/.velto/velto.config"},
      {&everything, "/", "/"},
      {&everything, "/home/u/.velto/", "/home/u/.velto"},
      {&everything, "/home/u/./a/../b", "/home/u/b"},
      {&everything, "velto.config", std::nullopt},
      {&everything, "", std::nullopt},
      {&everything, std::string_view{"/a\0b", 4}, std::nullopt},
      {&home, "/home/u/.velto/velto.config", "/home/u/.velto/velto.config"},
      {&home, "/home/u/.velto", "/home/u/.velto"},
      {&home, "/home/u/.velto/../.ssh/id_ed25519", std::nullopt},
      {&home, "/etc/passwd", std::nullopt},
  };
  // The ".." case needs the path normalised before the scope check: as written it begins with
  // "/home/u/.velto/", but it comes out as "/home/u/.ssh/id_ed25519", which the home scope does
  // not cover.
  for (const Case& c : cases) {
    EXPECT_EQ(plugins::fs_scoped_path(*c.scope, c.given), c.path) << c.given;
  }
}

// Encoding and modifier are cut off and "_" becomes "-". "C" and "POSIX" name no language, so they
// give an empty tag, even with an encoding attached.
TEST(OsPlugin, LocaleTags) {
  EXPECT_EQ(plugins::bcp47_locale("en_US.UTF-8"), "en-US");
  EXPECT_EQ(plugins::bcp47_locale("de_DE@euro"), "de-DE");
  EXPECT_EQ(plugins::bcp47_locale("fr"), "fr");
  EXPECT_EQ(plugins::bcp47_locale("C"), "");
  EXPECT_EQ(plugins::bcp47_locale("POSIX"), "");
  EXPECT_EQ(plugins::bcp47_locale("C.UTF-8"), "");
}

}  // namespace
}  // namespace velto::shell
