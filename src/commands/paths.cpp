// The bodies of the configuration and path commands (inline): the default settings, the files of the Velto
// home and the settings given on the command line.

#include <filesystem>
#include <string>

#include "host/base/text.h"
#include "host/local_host.h"
#include "src/app/config_path.h"
#include "src/commands/bodies.h"
#include "src/product/config_defaults.h"
#include "src/shell/plugins/log.h"

namespace velto::app::bodies {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

CommandResult null_result() {
  return ordered_json(nullptr);
}

CommandResult text_result(std::string text) {
  return ordered_json(std::move(text));
}

}  // namespace

// Takes nothing from the call and has no failing path; the built-in text is copied into a string
// of its own.
CommandResult get_default_config(CommandCall&) {
  return text_result(std::string{product::default_config_text()});
}

CommandResult get_velto_home_dir(CommandCall& call) {
  const bool dev = VELTO_TRY(call.boolean("devMode"));
  auto home = host::velto_home_dir(dev);
  if (!home) return CommandError::sentence(home.error());
  return text_result(home->string());
}

// The error here is a record whose `text` is the sentence to show, while the home lookups in this
// namespace fail with the sentence itself.
CommandResult get_velto_config_file_path(CommandCall& call) {
  const bool dev = VELTO_TRY(call.boolean("devMode"));
  auto path = config_file_path(dev);
  if (!path) return CommandError::sentence(path.error().text);
  return text_result(std::move(path).value());
}

// Only joins the name to the home and does not look at the disk, so the path is answered whether
// or not the file exists: on a POSIX system the home /h gives /h/velto.db.
CommandResult get_velto_db_file_path(CommandCall& call) {
  const bool dev = VELTO_TRY(call.boolean("devMode"));
  auto home = host::velto_home_dir(dev);
  if (!home) return CommandError::sentence(home.error());
  return text_result((*home / "velto.db").string());
}

// Goes by the product identifier of the running app, not by the Velto home, and so reads no
// devMode.
CommandResult get_velto_log_file_path(CommandCall& call) {
  auto dir = shell::plugins::app_log_dir(call.app().context().product.identifier);
  if (!dir) return CommandError::sentence(dir.error());
  return text_result((*dir / "velto.log").string());
}

CommandResult get_cli_config_set_overrides(CommandCall&) {
  auto overrides = config_set_overrides();
  // Text in JSON has to be UTF-8, and nlohmann's serializer throws on other bytes by default.
  // Overrides that are absent and overrides that are not UTF-8 both end as null.
  if (!overrides || !host::base::is_valid_utf8(*overrides)) return null_result();
  return text_result(std::move(*overrides));
}

CommandResult velto_starter_path(CommandCall&) {
  auto home = host::velto_home_dir(false);
  if (!home) return CommandError::sentence(home.error());
  // Appending the file name and taking the parent gives the directory that holds the endpoint
  // file. With an empty home and a plain file name the parent is empty too, which the next check
  // turns into an error.
  const fs::path dir = (*home / host::endpoint_file_name).parent_path();
  if (dir.empty()) return CommandError::sentence("the Velto home is unknown");
  return text_result(host::velto_cli_path(dir).string());
}

}  // namespace velto::app::bodies
