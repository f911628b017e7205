// The updater's platform over HTTPS: the feed is asked with a GET of its address (placeholders filled in),
// which answers 204 (or an empty body) when nothing is newer and otherwise a JSON release description
// {"version", "url", "signature"}; the package is fetched whole and its minisign signature is checked against
// the updater's public key before anything else may see it. Installing hands the package to this
// installation's kind of bundle; restarting asks the application to end with the restart code.
//
// Any thread; every operation blocks the caller.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "src/updater/bundle.h"
#include "src/updater/updater_component.h"

namespace velto::updater {

// The exit code that makes the application start itself again: the largest signed 32-bit value.
inline constexpr int restart_exit_code = 2147483647;

struct FeedUpdaterOptions {
  std::string current_version;
  // None: the installation cannot update itself; the feed is still asked, for "{{bundle_type}}" "unknown".
  std::optional<BundleType> bundle_type;
  // The minisign public key the packages must be signed with (the key file's text in Base64). Empty: there
  // is nothing to verify a package with, so the feed is never asked and nothing is downloaded.
  std::string public_key;
  std::string target = "linux";
  std::string arch = "x86_64";
  // Plain http for the feed and the packages (tests on 127.0.0.1 only).
  bool allow_plain_http = false;
  std::size_t max_package_bytes = std::size_t{512} << 20;
  // Asks the application to end with `restart_exit_code`.
  std::function<void()> request_restart;
  // Installs a verified package; by default `install_package` for the bundle type.
  std::function<host::base::Result<void, std::string>(const SharedPackage&)> install;
};

// The feed address with "{{target}}", "{{arch}}", "{{bundle_type}}" and "{{current_version}}" filled in.
std::string fill_feed_placeholders(std::string address, const FeedUpdaterOptions& options);

// The release described by the feed's answer body, or what is wrong with it.
host::base::Result<UpdateRecord, std::string> parse_release(std::string_view body);

class FeedUpdater final : public UpdaterComponent {
 public:
  explicit FeedUpdater(FeedUpdaterOptions options) : m_options{std::move(options)} {}

  host::base::Result<std::optional<UpdateRecord>, std::string> check(
      const std::string& feed_address) override;
  host::base::Result<SharedPackage, std::string> download(const UpdateRecord& update) override;
  host::base::Result<void, std::string> install(const UpdateRecord& update,
                                                const SharedPackage& package) override;
  void restart() override;

 private:
  const FeedUpdaterOptions m_options;
};

}  // namespace velto::updater
