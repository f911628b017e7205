// The web view's own folders: WebKit keeps the page's local storage (a copy of the settings among it), the
// sites' HSTS list, caches and media keys under a data folder and a cache folder of the application. They
// are this user's alone: each folder is made 0700 before WebKit writes into it, and a tree that an older
// version (or WebKit under the usual file-creation mask) left readable by others is closed at start.
//
// Main thread, before the web context is made. Never follows a link below a folder; failures are logged and
// the application starts all the same.
#pragma once

#include <filesystem>
#include <string>

namespace velto::shell {

struct WebDataPlaces {
  std::filesystem::path data;   // $XDG_DATA_HOME/<identifier>
  std::filesystem::path cache;  // $XDG_CACHE_HOME/<identifier>
};

WebDataPlaces web_data_places(const std::string& identifier);

// Makes the folder (0700; the folders above it keep the desktop's usual modes) and takes the group's and
// others' permissions off it and everything below it that this user owns.
void keep_web_data_private(const std::filesystem::path& dir);

}  // namespace velto::shell
