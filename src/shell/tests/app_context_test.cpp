/*
 * Checks what an application's context answers about its embedded assets, its content security
 * policy and the plugin commands a window may call. The first tests build their values by hand
 * from the two entries and two hashes below, so that the expected texts can be written out in
 * full. The later ones take the real context from `velto_app_context` and check chosen properties
 * of it, so their outcome depends on the web interface embedded there.
 */
#include "src/shell/app_context.h"

#include <gtest/gtest.h>

#include <array>

namespace velto::shell {
namespace {

// A string literal brings its terminating zero along: the page has 13 characters in a 14-byte
// array. The entries therefore end at `sizeof` minus 1.
const std::uint8_t k_page[] = "<html></html>";
const std::uint8_t k_script[] = "console.log(1)";

const AssetEntry k_entries[] = {
    {"/index.html", "text/html; charset=utf-8", k_page, k_page + sizeof k_page - 1},
    {"/main-ABC.js", "text/javascript; charset=utf-8", k_script, k_script + sizeof k_script - 1},
};
const std::string_view k_hashes[] = {"sha256-abc=", "sha256-def="};

TEST(EmbeddedAssets, FindsExactPathsOnly) {
  const EmbeddedAssets assets{k_entries, k_hashes};
  auto page = assets.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(std::string(page->bytes.begin(), page->bytes.end()), "<html></html>");
  EXPECT_EQ(page->mime, "text/html; charset=utf-8");
  EXPECT_TRUE(assets.get("/main-ABC.js"));
  // Near misses: one letter short, no leading slash, the bare root (which does not stand for the
  // index page), a slash too many, and a path that sorts after both entries.
  for (const char* missing : {"/index.htm", "index.html", "/", "/main-ABC.js/", "/zzz"}) {
    SCOPED_TRACE(missing);
    EXPECT_FALSE(assets.get(missing));
  }
}

TEST(AppContext, PolicyAddsScriptHashesForThePageOnly) {
  AppContext context;
  context.csp = {{"default-src", {"'self'", "'unsafe-inline'"}},
                 {"script-src", {"'self'", "'wasm-unsafe-eval'"}}};
  context.assets = EmbeddedAssets{k_entries, k_hashes};
  EXPECT_EQ(
      context.content_security_policy("/index.html"),
      "default-src 'self' 'unsafe-inline'; script-src 'self' 'wasm-unsafe-eval' 'sha256-abc=' 'sha256-def='");
  // Another path gets the same directives without the hashes, although the assets that hold them
  // are the same.
  EXPECT_EQ(context.content_security_policy("/other.html"),
            "default-src 'self' 'unsafe-inline'; script-src 'self' 'wasm-unsafe-eval'");
}

TEST(Capability, AllowsListedCommandsInListedWindows) {
  const Capability capability{{"main", "win-*"}, {"app|version", "window|close"}};
  struct Case {
    const char* window;
    const char* plugin;
    const char* command;
    bool allowed;
  };
  // Window, plugin and command must each fit. "ap" with "p|version" would read "app|version" if
  // the two were joined without their separator, and "clos" and "versio" are mere beginnings of
  // listed commands.
  const Case cases[] = {
      {"main", "app", "version", true},   {"win-1700000000000", "window", "close", true},
      {"main", "app", "name", false},     {"mainx", "app", "version", false},
      {"other", "app", "version", false}, {"main", "ap", "p|version", false},
      {"main", "window", "clos", false},  {"main", "app", "versio", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{c.window} + " " + c.plugin + "|" + c.command);
    EXPECT_EQ(capability.allows(c.window, c.plugin, c.command), c.allowed);
  }
}

TEST(VeltoContext, AllowsTheWindowsPluginCommandsAndServesThePage) {
  const AppContext context = velto_app_context();
  EXPECT_EQ(context.product.name, "Velto");
  // The window commands' usual set, the report of whether the focused field shows a caret, and the primary
  // selection that a middle click pastes.
  EXPECT_EQ(context.capability.commands.size(), 146u);
  EXPECT_TRUE(context.capability.allows("main", "window", "internal_set_caret_shown"));
  EXPECT_TRUE(context.capability.allows("main", "clipboard-manager", "read_primary_text"));
  EXPECT_TRUE(context.capability.allows("win-1", "clipboard-manager", "write_primary_text"));
  EXPECT_TRUE(context.capability.allows("main", "fs", "replace_text_file"));
  EXPECT_TRUE(context.capability.allows("main", "app", "version"));
  EXPECT_TRUE(context.capability.allows("win-1", "window", "set_focus"));
  EXPECT_FALSE(context.capability.allows("main", "window", "set_title"));
  auto page = context.assets.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(std::string(page->bytes.begin(), page->bytes.end()).find("<app-root>"), std::string::npos);
  const std::string policy = context.content_security_policy("/index.html");
  // The needle stops just inside the first hash, so the test needs no knowledge of the hash
  // itself.
  EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
}

TEST(VeltoContext, ThePagesPictureServiceIsTheOneThePolicyLetsIn) {
  AppContext context = velto_app_context();
  EXPECT_NE(
      context.content_security_policy("/index.html").find("img-src 'self' " + context.avatar_service + " "),
      std::string::npos);
  EXPECT_NE(context.page_values().find(context.avatar_service), std::string::npos);

  // The policy and the values given to the page have to change together; otherwise the page would
  // ask a service that its own policy blocks.
  use_avatar_service(context, "https://127.0.0.1:4443");
  const std::string policy = context.content_security_policy("/index.html");
  EXPECT_NE(policy.find("img-src 'self' https://127.0.0.1:4443 "), std::string::npos) << policy;
  EXPECT_EQ(policy.find("gravatar"), std::string::npos) << policy;
  EXPECT_EQ(context.page_values(), R"({"avatarService":"https://127.0.0.1:4443"})");
}

}  // namespace
}  // namespace velto::shell
