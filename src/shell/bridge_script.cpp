#include "src/shell/bridge_script.h"

#include <nlohmann/json.hpp>

#include "src/shell/json_text.h"

namespace velto::shell {

std::string bridge_script(std::string_view label, std::string_view token, std::string_view values) {
  std::string script = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velto;
  if (!handler || window.__veltoIpc) return;
  const post = handler.postMessage.bind(handler);
  const token = @TOKEN@;
  const stringify = JSON.stringify;
  const ipc = Object.freeze({
    label: @LABEL@,
    values: Object.freeze(@VALUES@),
    post: (message) => post(stringify(Object.assign({}, message, { token }))),
    stream: (page) =>
      fetch(@STREAM@ + '?page=' + encodeURIComponent(page) + '&token=' + token, { cache: 'no-store' }),
  });
  Object.defineProperty(window, '__veltoIpc', { value: ipc, writable: false, configurable: false });
})();
)JS";
  auto put = [&](std::string_view name, const std::string& value) {
    if (auto at = script.find(name); at != std::string::npos) script.replace(at, name.size(), value);
  };
  put("@TOKEN@", json_text(nlohmann::json(std::string{token})));
  put("@LABEL@", json_text(nlohmann::json(std::string{label})));
  put("@VALUES@", std::string{values});
  put("@STREAM@", json_text(nlohmann::json(std::string{k_stream_path})));
  return script;
}

}  // namespace velto::shell
