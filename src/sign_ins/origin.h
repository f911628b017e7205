// Origins of git hosting services and the keys under which sign-ins are kept.
//
// An origin is "scheme://host" or, with a port that is not the scheme's default, "scheme://host:port", for
// http and https only, with the host in lower case. A record key is an https origin, or for a sign-in that
// the user typed, an https origin with the typed user name in its user-info part ("https://someone@host").
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::sign_ins {

// The origin of a bare origin text: an absolute http or https address with a host, without a user name, a
// path of "/" at most and no query or fragment, taken as it stands (not trimmed); none for anything else.
std::optional<std::string> origin_of(std::string_view text);

// `origin_of` when that gives an https origin; none otherwise.
std::optional<std::string> https_origin_of(std::string_view text);

// The origin of any http or https address (a git remote's, say): path, query, fragment and user information
// are dropped; none when it is no http or https address with a host. Not trimmed.
std::optional<std::string> url_origin_text(std::string_view address);

// The origin of a git remote's address, trimmed first; none for an ssh remote, "user@host:path", ...
std::optional<std::string> origin_of_remote(std::string_view remote);

// The origin with `user` in its user-info part, escaped as an address needs it; an empty user gives the
// origin back. None when `origin` is no origin.
std::optional<std::string> origin_with_user(std::string_view origin, std::string_view user);

// The https origin of a record key, or none when the text is no key that this application makes (an http
// origin, a trailing "/", upper-case letters in the host, a password, anything that is not exactly what
// `origin_with_user` writes).
std::optional<std::string> key_origin(std::string_view key);

}  // namespace velto::sign_ins
