/*
 * Names the web view's data and cache folders and closes them to other users. A folder is first
 * made private, then whatever in it was left open is mended; changes and failures go to the log,
 * and the caller gets no result.
 */
#include "src/shell/private_web_data.h"

#include <glib.h>

#include "host/base/log.h"
#include "host/base/private_files.h"

namespace velto::shell {
namespace {

auto logger() {
  return host::base::log::target("velto_shell::web_data");
}

}  // namespace

WebDataPlaces web_data_places(const std::string& identifier) {
  return WebDataPlaces{std::filesystem::path{g_get_user_data_dir()} / identifier,
                       std::filesystem::path{g_get_user_cache_dir()} / identifier};
}

void keep_web_data_private(const std::filesystem::path& dir) {
  // Without a folder of its own (no identifier) the place is the desktop's shared one, whose modes are not
  // ours to change.
  const std::filesystem::path name = dir.filename();
  // With an empty identifier the path ends in a separator, as in "/home/u/.cache/", and filename()
  // is empty.
  if (name.empty() || name == "." || name == "..") {
    logger()->warn("{} is no folder of the application's own; its modes stay", dir.string());
    return;
  }
  std::error_code ignored;
  // The folders above are made in a step of their own, so that the private mode falls on the last
  // folder alone.
  std::filesystem::create_directories(dir.parent_path(), ignored);
  if (auto made = host::base::make_private_directories(dir); !made) {
    logger()->warn("the web view's folder {} could not be made: {}", dir.string(), made.error().text());
    return;
  }
  const host::base::Mended mended = host::base::mend_private_tree(dir);
  if (mended.entries > 0)
    logger()->info("closed {} entries of {} to other users", mended.entries, dir.string());
  if (mended.failed > 0)
    logger()->warn("{} entries of {} could not be closed to other users", mended.failed, dir.string());
  if (mended.cut_short) logger()->warn("{} is larger than the start-up check goes", dir.string());
}

}  // namespace velto::shell
