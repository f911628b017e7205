/*
 * Fills a JavaScript template with one window's values and returns the script's text. The script
 * keeps its own references to the message handler and to JSON.stringify, then publishes a frozen
 * object under a property that can be neither written nor redefined. Without the handler, or when
 * the object already exists, it returns early and changes nothing.
 */
#include "src/shell/bridge_script.h"

#include <nlohmann/json.hpp>

#include "src/shell/json_text.h"

namespace velto::shell {

std::string bridge_script(std::string_view label, std::string_view token, std::string_view values,
                          std::string_view gpu) {
  // In post the token is merged last, so it wins over a token field in the page's own message. The
  // sent count goes up only when the page link's send returns a true value.
  std::string script = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velto;
  if (!handler || window.__veltoIpc) return;
  const post = handler.postMessage.bind(handler);
  const token = @TOKEN@;
  const stringify = JSON.stringify;
  // The page extension's direct link, when the page's process has it: taken out of the page's reach, and
  // given the window's token here, as the calls are. `linked` and `sent` say whether the core has greeted
  // the page on it and how many frames the page wrote, for the tests that must see the link in use.
  const pageLink = window.__veltoPageLink;
  delete window.__veltoPageLink;
  let greeted = false;
  let sent = 0;
  const link = pageLink && Object.freeze({
    open: (page, onBytes, onClosed) =>
      pageLink.open(token, page, (bytes) => {
        greeted = true;
        onBytes(bytes);
      }, () => {
        greeted = false;
        onClosed();
      }),
    send: (frame) => pageLink.send(frame) && ++sent > 0,
    close: () => pageLink.close(),
    linked: () => greeted,
    sent: () => sent,
  });
  const ipc = Object.freeze({
    label: @LABEL@,
    gpu: @GPU@,
    values: Object.freeze(@VALUES@),
    post: (message) => post(stringify(Object.assign({}, message, { token }))),
    stream: (page) =>
      fetch(@STREAM@ + '?page=' + encodeURIComponent(page) + '&token=' + token, { cache: 'no-store' }),
    link: link || undefined,
  });
  Object.defineProperty(window, '__veltoIpc', { value: ipc, writable: false, configurable: false });
})();
)JS";
  // Replaces the first occurrence only, which is enough because each name stands once in the
  // template.
  auto put = [&](std::string_view name, const std::string& value) {
    if (auto at = script.find(name); at != std::string::npos) script.replace(at, name.size(), value);
  };
  // These values go in as JSON strings with their quotes, which is why the template has none
  // around the names: the label main becomes "main".
  put("@TOKEN@", json_text(nlohmann::json(std::string{token})));
  put("@LABEL@", json_text(nlohmann::json(std::string{label})));
  put("@GPU@", json_text(nlohmann::json(std::string{gpu})));
  // This is JSON text already; encoding it again would give the page a string instead of an
  // object.
  put("@VALUES@", std::string{values});
  put("@STREAM@", json_text(nlohmann::json(std::string{k_stream_path})));
  return script;
}

}  // namespace velto::shell
