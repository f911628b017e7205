/*
 * Looks for a newer release in an update feed, fetches its package and has it installed. `check`
 * fills in the feed's address, asks it and turns the answer into a record; `download` takes that
 * record and hands out the bytes only when their signature fits the public key; `install` passes
 * them on. The options given to the updater steer each step, and without a public key neither a
 * check nor a download sends a request.
 */
#include "src/updater/feed_updater.h"

#include <fmt/format.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "src/updater/http_client.h"
#include "src/updater/minisign.h"
#include "src/updater/version_order.h"

namespace velto::updater {
namespace {

using host::base::Result;

// The search resumes behind the inserted value, so a value that contains its own placeholder is
// not expanded again and the loop ends.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

// With target `linux` and arch `x86_64`, `{{target}}/{{arch}}` becomes `linux/x86_64`.
std::string fill_feed_placeholders(std::string address, const FeedUpdaterOptions& options) {
  replace_all(address, "{{target}}", options.target);
  replace_all(address, "{{arch}}", options.arch);
  replace_all(address, "{{bundle_type}}",
              options.bundle_type ? bundle_type_name(*options.bundle_type) : std::string_view{"unknown"});
  replace_all(address, "{{current_version}}", options.current_version);
  return address;
}

Result<UpdateRecord, std::string> parse_release(std::string_view body) {
  // With exceptions switched off, malformed text yields a discarded value, which the next test
  // catches together with arrays and plain values.
  nlohmann::json release = nlohmann::json::parse(body, nullptr, false);
  if (release.is_discarded() || !release.is_object())
    return std::string{"the feed's answer is not a JSON object"};
  UpdateRecord record;
  for (auto [key, field] : {std::pair{"version", &record.version}, std::pair{"url", &record.url},
                            std::pair{"signature", &record.signature}}) {
    auto found = release.find(key);
    // Missing, not a string and empty are one error, reported for the first such key in the order
    // version, url, signature. Other keys are ignored.
    if (found == release.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
      return fmt::format("the feed's answer has no text under \"{}\"", key);
    }
    *field = found->get<std::string>();
  }
  return record;
}

namespace {
constexpr std::string_view k_no_key = "this build of Velto carries no key to verify updates with";
}  // namespace

// An empty optional means there is nothing to install; an error means the question could not be
// answered.
Result<std::optional<UpdateRecord>, std::string> FeedUpdater::check(const std::string& feed_address) {
  // An update found without a key to check it with could only be announced and then fail: none is looked for.
  if (m_options.public_key.empty()) return std::string{k_no_key};
  const std::string address = fill_feed_placeholders(feed_address, m_options);
  // Checked after the placeholders are filled in, so the test sees the address that is really
  // requested.
  if (auto checked = check_address(address, m_options.allow_plain_http); !checked) {
    return std::move(checked).error();
  }
  HttpRequest request;
  request.url = address;
  request.headers = {{"Accept", "application/json"}};
  request.allow_plain_http = m_options.allow_plain_http;
  auto response = http_get(request);
  if (!response) return std::move(response).error();
  if (response->status == 204) return std::optional<UpdateRecord>{};
  if (response->status < 200 || response->status > 299) {
    return fmt::format("the update feed answered with status {}", response->status);
  }
  if (response->body.empty()) return std::optional<UpdateRecord>{};
  auto release = parse_release(
      std::string_view{reinterpret_cast<const char*>(response->body.data()), response->body.size()});
  if (!release) return std::move(release).error();
  // The sign tells the order: above zero the release is newer than the running version. An equal
  // version counts as no update.
  auto order = compare_versions(release->version, m_options.current_version);
  if (!order) return fmt::format("the feed names `{}`, which is not a version", release->version);
  // Only a newer release counts: the feed may not lead back to an older one.
  if (*order <= 0) return std::optional<UpdateRecord>{};
  return std::optional<UpdateRecord>{std::move(release).value()};
}

Result<SharedPackage, std::string> FeedUpdater::download(const UpdateRecord& update) {
  if (m_options.public_key.empty()) return std::string{k_no_key};
  HttpRequest request;
  request.url = update.url;
  request.headers = update.headers;
  request.headers.emplace_back("Accept", "application/octet-stream");
  request.allow_plain_http = m_options.allow_plain_http;
  request.max_body_bytes = m_options.max_package_bytes;
  auto response = http_get(request);
  if (!response) return std::move(response).error();
  if (response->status < 200 || response->status > 299) {
    return fmt::format("Download request failed with status: {}", response->status);
  }
  // Checked over the whole body before it is wrapped, so bytes that fail are dropped here and no
  // caller receives them.
  if (auto verified = verify_minisign(m_options.public_key, update.signature, response->body); !verified) {
    return std::move(verified).error();
  }
  return SharedPackage{std::make_shared<const std::vector<unsigned char>>(std::move(response->body))};
}

// An `install` function in the options comes first and works even without a bundle type. The
// signature is not checked again here, so the package has to be one that `download` returned.
Result<void, std::string> FeedUpdater::install(const UpdateRecord&, const SharedPackage& package) {
  if (m_options.install) return m_options.install(package);
  if (!m_options.bundle_type) return std::string{"This installation cannot update itself."};
  return install_package(*m_options.bundle_type, package);
}

void FeedUpdater::restart() {
  // Without a callback this does nothing, and the running process goes on.
  if (m_options.request_restart) m_options.request_restart();
}

}  // namespace velto::updater
