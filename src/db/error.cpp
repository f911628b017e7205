/*
 * Turns a DbError into the text shown to callers: a fixed sentence for not_open, otherwise a
 * prefix plus the detail.
 */
#include "src/db/error.h"

namespace velto::db {

std::string DbError::text() const {
  switch (kind) {
    case DbErrorKind::not_open:
      return "database is not open";
    case DbErrorKind::sqlite:
      return "sqlite error: " + detail;
    case DbErrorKind::io:
      return "io error: " + detail;
    case DbErrorKind::migration:
      return "migration error: " + detail;
  }
  return detail;
}

}  // namespace velto::db
