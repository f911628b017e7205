// Checks of what a request handler answered: a host error with its code and
// message, or the plain "done".
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <variant>

#include "host/request_dispatcher.h"
#include "host/wire/codec.h"
#include "host/wire/host_error.h"
#include "host/wire/responses.h"

namespace velto::test {

inline void expect_error(const host::HandlerResult& result, host::wire::HostErrorCode code,
                         std::string_view message) {
  ASSERT_FALSE(result.ok()) << "the request did not fail";
  EXPECT_EQ(host::wire::enum_name(result.error().code), host::wire::enum_name(code));
  EXPECT_EQ(result.error().message, message);
}

inline void expect_done(const host::HandlerResult& result) {
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(std::holds_alternative<host::wire::response::Done>(result.value()));
}

}  // namespace velto::test
