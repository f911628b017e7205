// DbError: the one error of the web interface's store, and the text that every
// store command rejects with.
//
// Plain values, no thread affinity.
#pragma once

#include <string>

#include "host/base/result.h"

namespace velto::db {

namespace base = velto::host::base;

enum class DbErrorKind : unsigned char {
  not_open,   // no successful open in this process, the last one failed, or the store closed at exit
  sqlite,     // the engine (or our statement layer) refused
  io,         // the file system refused
  migration,  // the migration list or the recovery could not go on
};

struct DbError {
  DbErrorKind kind = DbErrorKind::sqlite;
  std::string detail;
  int sqlite_code = 0;  // extended result code of a `sqlite` error, 0 otherwise

  static DbError not_open() { return {DbErrorKind::not_open, {}, 0}; }
  static DbError sqlite(int code, std::string message) {
    return {DbErrorKind::sqlite, std::move(message), code};
  }
  static DbError io(std::string message) { return {DbErrorKind::io, std::move(message), 0}; }
  static DbError migration(std::string message) { return {DbErrorKind::migration, std::move(message), 0}; }

  // The primary result code (the low byte of the extended one).
  int primary_code() const noexcept { return sqlite_code & 0xff; }

  // "database is not open", "sqlite error: ...", "io error: ...", "migration error: ...".
  std::string text() const;
};

template <class T>
using DbResult = base::Result<T, DbError>;
using DbStatus = base::Result<void, DbError>;

inline DbStatus db_ok() {
  return DbStatus::success();
}

}  // namespace velto::db
