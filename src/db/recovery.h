// Recovery of a damaged store: the damaged file (with its "-wal" and "-shm"
// side files) is moved aside, and once a fresh file has been migrated, every
// row that can still be read is copied back from the moved file, table by
// table, and the full-text indexes are rebuilt.
//
// Runs on the thread that holds the store's lock, inside the open that found
// the damage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "src/db/connection.h"

namespace velto::db {

struct TableRecovery {
  std::string name;
  std::uint64_t rows_restored = 0;
  std::optional<std::string> error;  // the DbError text when the copy failed

  nlohmann::ordered_json to_json() const;
};

struct RecoveryReport {
  std::vector<std::string> reasons;  // why the file counted as damaged
  std::string quarantined_path;      // display text
  std::vector<TableRecovery> tables;

  nlohmann::ordered_json to_json() const;
};

// Moves the file to its name, ".corrupt-" and the time in milliseconds, in the
// same directory; its side files follow under the new name. Returns the new path.
DbResult<std::filesystem::path> quarantine_damaged_file(const std::filesystem::path& path);

// Copies what can be read from the quarantined file into the (migrated)
// connection. Never fails: failures become log lines and an empty list.
std::vector<TableRecovery> restore_from_quarantine(Connection& connection,
                                                   const std::filesystem::path& quarantined);

// The column names of a table in a schema ("main", "damaged"); empty when the
// schema has no such table.
DbResult<std::vector<std::string>> table_columns(Connection& connection, std::string_view schema,
                                                 std::string_view table);

// A double quote, the text with each double quote doubled, a double quote.
std::string quote_identifier(std::string_view text);

// The path's text with `suffix` appended ("-wal", "-shm").
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

}  // namespace velto::db
