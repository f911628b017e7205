// The application's end of the pages' direct links: a Unix socket in a private folder of its own, which the
// page extension (page_extension/) connects to from a page's process, so that a page's terminal input and
// everything its stream carries skip the web view's own messages and the main loop.
//
// Any local program may connect, so every peer is taken as hostile until it has greeted: it must be of this
// user (SO_PEERCRED), and its greeting, one frame within one deadline, must carry the link token that only
// the web processes were given and the bridge token of an open window, and name the page load. Peers that
// have not greeted yet are capped, and so are links in total; neither gets a thread or a buffer of its own
// beyond the greeting's bound. One thread polls them all.
//
// A greeted link reads the window's page stream (PageStream::open_link): the stream writes frames to the
// socket from the senders' threads and leaves to this thread only what the socket could not take at once.
// What the page writes is frames of the same framing: calls of the few commands that may come this way,
// which are run on this thread and answered with reply frames on the same stream, in order with the rest.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "src/shell/invocation.h"

namespace velto::shell {

class PageStream;

// Frame kinds that only the page sends over a link.
enum class LinkFrameKind : std::uint8_t {
  greeting = 16,  // JSON {"link": token, "window": bridge token, "page": page id}
  call = 17,      // JSON {"id": u32, "cmd": name, "args": {...}}
};

struct LinkLimits {
  std::size_t unauthenticated = 8;
  std::size_t links = 64;
  std::chrono::milliseconds greeting_deadline{5000};
  std::size_t greeting_bytes = 4096;
  // A call's frame at most (a paste goes through `pty_write` whole).
  std::size_t call_bytes = 16u << 20;
  // How long the answer that only confirms a key or an acknowledgement waits, so that the shell's echo of the
  // key reaches the page ahead of it.
  std::chrono::milliseconds confirmation_delay{4};
};

// The window a greeting's bridge token names: its label and its page stream.
struct LinkedWindow {
  std::string label;
  std::shared_ptr<PageStream> stream;
};

class PageLinkListener {
 public:
  // Any thread: the window whose bridge token this is, if one is open.
  using FindWindow = std::function<std::optional<LinkedWindow>(std::string_view bridge_token)>;
  // The listener's thread: runs one call that came over a link; its resolver answers on the link.
  using RunCall = std::function<void(Invocation)>;

  // The commands a page may call over its link: a page's terminal input, which must keep its own order.
  static bool takes_command(std::string_view command);

  // Listens in a new private folder (under XDG_RUNTIME_DIR, else the temporary folder). `token` is what
  // greetings must carry.
  static host::base::Result<std::unique_ptr<PageLinkListener>, std::string> start(std::string token,
                                                                                  FindWindow find_window,
                                                                                  RunCall run_call,
                                                                                  LinkLimits limits = {});
  ~PageLinkListener();
  PageLinkListener(const PageLinkListener&) = delete;
  PageLinkListener& operator=(const PageLinkListener&) = delete;

  const std::filesystem::path& socket_path() const;

  // Any thread: peers connected now, greeted or not (tests).
  std::size_t connections() const;
  std::size_t links() const;

  struct State;

 private:
  explicit PageLinkListener(std::shared_ptr<State> state);
  std::shared_ptr<State> m_state;
};

// Removes from `base` the link folders that an ended application left (it was killed, or crashed): folders of
// this user named as `start` names them, holding nothing but a socket that nobody listens on, or nothing at
// all, and unchanged for at least `settled` (a folder younger than that may be another start's, between its
// making and its listening). Anything else is left alone. Runs before `start` makes its own folder.
void sweep_ended_link_folders(const std::filesystem::path& base, std::chrono::seconds settled);

}  // namespace velto::shell
