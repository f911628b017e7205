#include "host/base/io_error.h"

#include <cstring>

namespace velto::host::base {

IoError IoError::from_errno(int err, std::string context) {
  return IoError{IoErrorKind::os, err, std::move(context)};
}

std::string IoError::text() const {
  if (kind != IoErrorKind::os) return message;
  // strerror_r in its GNU form may return a static string instead of filling buf.
  char buf[256];
  const char* sys = ::strerror_r(code, buf, sizeof buf);
  if (message.empty()) return sys;
  return message + ": " + sys;
}

}  // namespace velto::host::base
