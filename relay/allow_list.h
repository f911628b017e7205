// The endpoint ids a private relay serves: a text file of ids, one a line,
// in the form endpoints print them (64 lowercase hexadecimal digits; unpadded
// base32 is read too). Blank lines and lines starting with '#' are skipped.
//
// Pure apart from reading the file.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "src/p2p/relay_protocol.h"

namespace velto::relay_server {

using AllowList = std::set<p2p::relay::Id>;

// Every line must be an id: a list with a typo would shut out a machine without a word.
host::base::Result<AllowList, std::string> parse_allow_list(std::string_view text);
host::base::Result<AllowList, std::string> read_allow_list(const std::string& path);

}  // namespace velto::relay_server
