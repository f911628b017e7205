/*
 * Checks which addresses count as the application's own pages, which of them may be navigated to,
 * and that the bridge script carries its values quoted.
 */
#include "src/shell/origin.h"

#include <gtest/gtest.h>

#include "src/shell/bridge_script.h"

namespace velto::shell {
namespace {

TEST(Origin, OnlyTheApplicationsOwnPagesAndEmptyFrames) {
  struct Case {
    const char* uri;
    bool own;
    bool navigable;
  };
  // The two answers differ only for about:blank and about:srcdoc, which may be navigated to though
  // they are not own pages. A port, a user part or a longer host name makes an address foreign
  // even with the right scheme.
  const Case cases[] = {
      {"velto://localhost/index.html", true, true},
      {"velto://localhost/index.html#bench", true, true},
      {"velto://localhost/", true, true},
      {"velto://localhost", true, true},
      {"velto://localhost:8080/index.html", false, false},
      {"velto://user@localhost/index.html", false, false},
      {"velto://localhost.evil.example/index.html", false, false},
      {"velto://other/index.html", false, false},
      {"https://localhost/index.html", false, false},
      {"asset://localhost/etc/passwd", false, false},
      {"about:blank", false, true},
      {"about:srcdoc", false, true},
      {"data:text/html,<p>hi</p>", false, false},
      {"blob:velto://localhost/1234", false, false},
      {"javascript:alert(1)", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_app_uri(c.uri), c.own);
    EXPECT_EQ(is_navigable(c.uri), c.navigable);
  }
}

TEST(BridgeScript, CarriesLabelAndTokenAsJsonTexts) {
  // The quotes in the label must come out escaped, or they would end the script's string early.
  const std::string script = bridge_script("win-\"1\"</script>", "00ff");
  EXPECT_NE(script.find(R"(label: "win-\"1\"</script>")"), std::string::npos) << script;
  EXPECT_NE(script.find(R"(const token = "00ff";)"), std::string::npos);
  EXPECT_NE(script.find(R"("/__bridge/stream")"), std::string::npos);
}

}  // namespace
}  // namespace velto::shell
