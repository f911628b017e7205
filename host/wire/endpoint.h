// Endpoint: the content of the endpoint file "host.json" by which a client on
// this machine finds this machine's terminal host: the TCP port on 127.0.0.1
// and the token that a client presents as its first line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "host/wire/codec.h"

namespace velto::host::wire {

struct Endpoint {
  static constexpr std::string_view name = "Endpoint";
  uint16_t port = 0;
  std::string token;
  static constexpr auto fields = std::tuple{field("port", &Endpoint::port), field("token", &Endpoint::token)};
  bool operator==(const Endpoint&) const = default;
};

}  // namespace velto::host::wire
