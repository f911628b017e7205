/*
 * Replaces the embedded assets of Velto's context with a bare page and its script, and leaves the
 * other parts alone unless a scope is given. The script's state lives in `window.probe`, which
 * tests read and call by running scripts in the page.
 */
#include "src/shell/tests/e2e/probe_page.h"

#include <cstdint>
#include <cstdlib>

namespace velto::shell::testing {
namespace {

// The script has a path of its own because the context below supplies no hashes, without which the
// policy keeps inline scripts from running.
constexpr char k_page[] = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title><script src="/probe.js"></script></head>
<body style="margin:0;background:#123456"></body></html>
)HTML";

// A frame is a little-endian 32-bit size, a kind byte and a body; the size counts the kind but not
// itself. The bytes 5 0 0 0, 4, 9 0 0 0 are thus size 5, kind 4, channel 9, nine bytes in all. A
// read may end inside a frame, so the remainder stays in `buffer` until the rest arrives. Kind 0
// only sets `hello` and is not recorded in `frames`.
constexpr char k_script[] = R"JS(window.probe = (() => {
  const page = 'probe-' + Math.random().toString(36).slice(2);
  const decoder = new TextDecoder();
  const u32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
  const api = {
    page,
    frames: [],
    hello: false,
    ended: false,
    status: 0,
    call: async (cmd, args) => JSON.parse(await window.__veltoIpc.post({ page, cmd, args: args ?? {} })),
    callBytes: async (cmd, bytes) =>
      JSON.parse(await window.__veltoIpc.post({ page, cmd, bytes: btoa(String.fromCharCode(...bytes)) })),
    channel: (id) => '__CHANNEL__:' + id,
  };
  (async () => {
    const response = await window.__veltoIpc.stream(page);
    api.status = response.status;
    if (!response.ok) return;
    const reader = response.body.getReader();
    let buffer = new Uint8Array(0);
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        api.ended = true;
        return;
      }
      const joined = new Uint8Array(buffer.length + value.length);
      joined.set(buffer);
      joined.set(value, buffer.length);
      buffer = joined;
      let at = 0;
      while (buffer.length - at >= 5 && buffer.length - at >= 4 + u32(buffer, at)) {
        const size = u32(buffer, at);
        const kind = buffer[at + 4];
        const body = buffer.subarray(at + 5, at + 4 + size);
        if (kind === 0) api.hello = true;
        else if (kind === 1) api.frames.push({ kind, event: JSON.parse(decoder.decode(body)) });
        else {
          const frame = { kind, channel: u32(body, 0) };
          if (kind === 2) frame.json = JSON.parse(decoder.decode(body.subarray(4)));
          if (kind === 3) frame.bytes = Array.from(body.subarray(4));
          api.frames.push(frame);
        }
        at += 4 + size;
      }
      buffer = buffer.slice(at);
    }
  })();
  return api;
})();
)JS";

const std::uint8_t* bytes_of(const char* text) {
  return reinterpret_cast<const std::uint8_t*>(text);
}

const AssetEntry k_entries[] = {
    {"/index.html", "text/html; charset=utf-8", bytes_of(k_page), bytes_of(k_page) + sizeof k_page - 1},
    {"/probe.js", "text/javascript; charset=utf-8", bytes_of(k_script),
     bytes_of(k_script) + sizeof k_script - 1},
};

}  // namespace

// An empty `scope` keeps Velto's own, so this function cannot be used to ask for a scope that
// allows nothing.
AppContext probe_context(std::vector<std::string> scope) {
  AppContext context = velto_app_context();
  context.assets = EmbeddedAssets{k_entries, {}};
  if (!scope.empty()) {
    // `getenv` gives null when HOME is unset, and a string must not be made from null; with the
    // empty home used instead, `$HOME` patterns match nothing.
    const char* home = std::getenv("HOME");
    context.asset_scope = AssetScope{std::move(scope), home ? home : ""};
  }
  return context;
}

}  // namespace velto::shell::testing
