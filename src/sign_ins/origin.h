// Origins of git hosting services, the key under which sign-ins are kept: "scheme://host" or, with a port
// that is not the scheme's default, "scheme://host:port", for http and https only.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::sign_ins {

// The origin of a bare origin text: an absolute http or https address with a host, a path of "/" at most and
// no query or fragment, taken as it stands (not trimmed); none for anything else.
std::optional<std::string> canonical_origin(std::string_view text);

// The origin of a git remote's address (trimmed first): path, query, fragment and user information are
// dropped; none when it is no http or https address with a host (an ssh remote, "user@host:path", ...).
std::optional<std::string> origin_of_remote(std::string_view remote);

}  // namespace velto::sign_ins
