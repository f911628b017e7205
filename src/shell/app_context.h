// The application context: the static configuration the window shell starts from. Product data, the content
// security policy of the pages, the files the asset scheme may serve, the capability that decides which of
// the shell's own plugin commands a window may call, and the embedded web interface.
//
// Built once at start-up, then read-only; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/shell/asset_scope.h"
#include "src/shell/embedded_assets.h"

namespace velto::shell {

struct ProductData {
  std::string name;
  std::string version;
  // Reverse-domain application id; also names the application's directories under the XDG ones.
  std::string identifier;
  std::string description;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct Capability {
  // Labels of the windows it applies to; a trailing "*" matches any rest.
  std::vector<std::string> windows;
  // Allowed plugin commands as "plugin|command".
  std::vector<std::string> commands;

  bool allows(std::string_view window, std::string_view plugin, std::string_view command) const;
};

struct AppContext {
  ProductData product;
  std::vector<CspDirective> csp;
  AssetScope asset_scope;
  // Which paths the file-system plugin may reach.
  AssetScope fs_scope;
  Capability capability;
  EmbeddedAssets assets;
  // Asset paths of the application's icon in its sizes (PNG); the windows' icon.
  std::vector<std::string> window_icons;
  // The HTTPS origin of the service that the git history's author pictures come from; the page learns it
  // with its bridge, and the image policy lets it in.
  std::string avatar_service;

  // Values the page reads from its bridge, as a JSON object text.
  std::string page_values() const;

  // The policy text for serving `path`: the directives joined by "; ", with the page's script hashes added to
  // "script-src" for the page itself.
  std::string content_security_policy(std::string_view path) const;
};

// Velto's own context, over the built web interface.
AppContext velto_app_context();

// Takes the author pictures from `origin` instead (the end-to-end tests serve them themselves).
void use_avatar_service(AppContext& context, std::string origin);

}  // namespace velto::shell
