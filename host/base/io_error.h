// IoError: what an operation on a file, socket or process reports when it
// fails. Either a system error (errno) or one of the refusals that Velto's own
// protocol code raises, each carrying its text.
#pragma once

#include <string>
#include <string_view>

#include "host/base/result.h"

namespace velto::host::base {

enum class IoErrorKind : unsigned char {
  os,              // a system call failed; `code` holds errno
  invalid_data,    // bytes that break the protocol or a file's format
  unexpected_eof,  // the peer closed the stream in the middle of something
  timed_out,       // a bounded wait ran out
  unsupported,     // the peer speaks no version we do
  write_zero,      // a write moved no bytes
  other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  int code = 0;         // errno for `os`, 0 otherwise
  std::string message;  // fixed text, or context for an `os` error

  static IoError from_errno(int err, std::string context = {});
  static IoError invalid_data(std::string text) { return {IoErrorKind::invalid_data, 0, std::move(text)}; }
  static IoError unexpected_eof(std::string text = "unexpected end of stream") {
    return {IoErrorKind::unexpected_eof, 0, std::move(text)};
  }
  static IoError timed_out(std::string text) { return {IoErrorKind::timed_out, 0, std::move(text)}; }
  static IoError unsupported(std::string text) { return {IoErrorKind::unsupported, 0, std::move(text)}; }
  static IoError write_zero(std::string text = "failed to write whole buffer") {
    return {IoErrorKind::write_zero, 0, std::move(text)};
  }

  // True for a system error with this errno.
  bool is_errno(int err) const noexcept { return kind == IoErrorKind::os && code == err; }

  // The text people see: the fixed text, or "context: system text" for os errors.
  std::string text() const;
};

template <class T>
using IoResult = Result<T, IoError>;
using IoStatus = Result<void, IoError>;

inline IoStatus io_ok() {
  return IoStatus::success();
}

}  // namespace velto::host::base
