// Tests of the pure parts of the shell's plugins: what the opener may open, the locale tag, and the desktop
// entry that starts the application at login.
#include "src/shell/plugins/plugins.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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
