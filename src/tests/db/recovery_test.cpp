// A damaged store is moved aside with its side files, rebuilt from the
// migrations, and refilled with every row that can still be read.
#include <gtest/gtest.h>

#include <fstream>

#include "src/tests/db/db_test_support.h"

namespace velto::db::testing {
namespace {

using nlohmann::ordered_json;

// Each migration sets up one case for recovery: a plain table with an index, a table with a
// parent, a full-text index that keeps no copy of its text, a table to damage, a name that holds a
// quote, and a table for rows without a parent. The order matters, because the first test compares
// the report's tables with the order of creation.
const std::vector<Migration> k_first_schema = {
    plain("core/001-items",
          "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
          "CREATE INDEX items_by_name ON items(name);"),
    plain("core/002-notes",
          "CREATE TABLE notes (id INTEGER PRIMARY KEY, item INTEGER REFERENCES items(id), "
          "body TEXT, dropped_later TEXT);"),
    plain("core/003-docs",
          "CREATE TABLE docs (id INTEGER PRIMARY KEY, body TEXT);"
          "CREATE VIRTUAL TABLE docs_fts USING fts5(body, content='docs', content_rowid='id', "
          "tokenize='trigram');"),
    plain("core/004-broken", "CREATE TABLE broken (id INTEGER PRIMARY KEY, payload TEXT);"),
    plain("core/005-quoted", "CREATE TABLE \"we\"\"ird\" (v TEXT);"),
    plain("core/006-orphans",
          "CREATE TABLE orphans (id INTEGER PRIMARY KEY, item INTEGER REFERENCES items(id));"),
};

// What the web interface sends after an update: the same migrations and three more.
std::vector<Migration> later_schema() {
  // The three additions make the fresh schema differ from the damaged file: `rank` has no source
  // column, `dropped_later` has no target column, and `fresh_only` has no source table. Rows can
  // then only come back through the columns that both sides have.
  auto list = k_first_schema;
  list.push_back(plain("core/007-rank", "ALTER TABLE items ADD COLUMN rank INTEGER NOT NULL DEFAULT 5;"));
  list.push_back(plain("core/008-drop", "ALTER TABLE notes DROP COLUMN dropped_later;"));
  list.push_back(plain("core/009-fresh", "CREATE TABLE fresh_only (x);"));
  return list;
}

// What the engine's quick check says of a file: its rows other than "ok", or
// the error it stopped with.
std::vector<std::string> quick_check_reasons(RawDb& raw) {
  // A sound file answers with the single row "ok", so an empty result means that nothing was
  // found.
  sqlite3_stmt* check = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(raw.get(), "PRAGMA quick_check", -1, &check, nullptr), SQLITE_OK);
  std::vector<std::string> reasons;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(check)) == SQLITE_ROW) {
    // The text belongs to the statement and is gone at the next step, so it is copied first.
    const std::string row = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    if (row != "ok") reasons.push_back(row);
  }
  // A check that stops with an error drops the rows gathered so far and reports the error alone.
  // The message is read before the finalize, because a later call on the connection may replace
  // it.
  if (rc != SQLITE_DONE) reasons = {std::string{"sqlite error: "} + sqlite3_errmsg(raw.get())};
  sqlite3_finalize(check);
  return reasons;
}

class RecoveryTest : public ::testing::Test {
 protected:
  fs::path store() const { return m_dir / "velto-v2.db"; }

  // A store with rows in every table, closed cleanly.
  void build_store() {
    Db db;
    ASSERT_TRUE(open_database(db, store(), k_first_schema, std::nullopt).ok());
    std::vector<Statement> rows;
    // Ids 1 to 300 are given explicitly, which leaves 301 free for the row that exists only in the
    // journal.
    for (int i = 1; i <= 300; ++i) {
      rows.push_back(stmt("INSERT INTO items (id, name) VALUES (?, ?)", {i, "item " + std::to_string(i)}));
    }
    // The notes point at items 1 to 20, so they have to follow the items in the batch for their
    // parents to exist.
    for (int i = 1; i <= 20; ++i) {
      rows.push_back(stmt("INSERT INTO notes (item, body, dropped_later) VALUES (?, ?, 'x')", {i, "note"}));
      rows.push_back(stmt("INSERT INTO broken (payload) VALUES (?)", {"payload " + std::to_string(i)}));
    }
    rows.push_back(stmt("INSERT INTO docs (id, body) VALUES (1, 'git rebase --interactive'), (2, 'ls -la')"));
    // An external-content index does not follow its table by itself, and the schema has no
    // triggers, so the index is filled by hand.
    rows.push_back(stmt("INSERT INTO docs_fts (rowid, body) SELECT id, body FROM docs"));
    rows.push_back(stmt("INSERT INTO \"we\"\"ird\" VALUES ('quoted')"));
    auto done = db_batch(db, rows);
    ASSERT_TRUE(done.ok()) << done.error();
    // Closing the last connection folds the journal into the main file. overwrite_root_page writes
    // to that file directly, and a newer copy of the page in the journal would hide the garbage.
    db.close();
  }

  // Overwrites every page of a table's tree root with garbage.
  void overwrite_root_page(const std::string& table) {
    int root = 0, page_size = 0;
    {
      // The connection lives only in this block, so it is closed before the file is changed
      // underneath it.
      RawDb raw{store()};
      root = std::stoi(raw.column("SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'")[0]);
      page_size = std::stoi(raw.column("PRAGMA page_size")[0]);
    }
    // Opening for both reading and writing keeps the existing content; output mode alone would
    // truncate the store.
    std::fstream file{store(), std::ios::in | std::ios::out | std::ios::binary};
    // SQLite numbers pages from 1, so page n starts at (n - 1) * page_size: root page 7 with pages
    // of 4096 bytes starts at byte 24576.
    file.seekp(static_cast<std::streamoff>(root - 1) * page_size);
    // The first byte of a tree page tells its kind, and 0xA5 is no kind SQLite knows, so the table
    // cannot be read from its root on.
    const std::string garbage(static_cast<size_t>(page_size), '\xA5');
    file.write(garbage.data(), page_size);
  }

  TempDir m_dir;
  // Recording starts with the fixture, before a test opens a store, so what open_database logs can
  // be asked for afterwards.
  LogRecorder m_log;
};

// Runs the whole recovery once: damage in one table, rows that only the journal holds, and a newer
// schema than the damaged file had. It then checks the report, the files on disk, the rebuilt
// content, the log and a second open.
TEST_F(RecoveryTest, OverwrittenPagesAreQuarantinedAndTheReadableRowsComeBack) {
  build_store();
  overwrite_root_page("broken");
  // A process that died before folding its journal back left rows that only
  // the journal holds, among them a row whose parent is missing.
  std::vector<std::string> expected_reasons;
  {
    RawDb crashed{store()};
    crashed.exec(
        "INSERT INTO items (id, name) VALUES (301, 'only in the journal');"
        "INSERT INTO orphans (id, item) VALUES (1, 1), (2, 999);");
    // The expected reasons come from the engine itself, on the file as it stands just before the
    // open, because their wording and page numbers depend on the library and the layout.
    expected_reasons = quick_check_reasons(crashed);
    // Without this switch, closing the last connection would fold the journal back and delete it,
    // and item 301 would simply be in the main file.
    sqlite3_db_config(crashed.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  ASSERT_FALSE(expected_reasons.empty());
  ASSERT_GT(fs::file_size(path_with_suffix(store(), "-wal")), 0u);

  Db db;
  auto report = open_database(db, store(), later_schema(), std::nullopt);
  ASSERT_TRUE(report.ok()) << report.error().text();
  ASSERT_TRUE(report->recovery.has_value());
  const RecoveryReport& recovery = *report->recovery;
  EXPECT_EQ(recovery.reasons, expected_reasons);
  // All nine migrations run, not just the three new ones, because the rebuilt store starts out
  // empty.
  EXPECT_EQ(report->applied_migrations.size(), later_schema().size());

  // The damaged file and both side files under one new name.
  const fs::path quarantined{recovery.quarantined_path};
  EXPECT_EQ(quarantined.parent_path(), m_dir.path);
  const std::string name = quarantined.filename().string();
  ASSERT_EQ(name.rfind("velto-v2.db.corrupt-", 0), 0u) << name;
  // After the prefix the name may hold digits only.
  EXPECT_EQ(name.find_first_not_of("0123456789", std::string_view{"velto-v2.db.corrupt-"}.size()),
            std::string::npos);
  EXPECT_TRUE(fs::exists(quarantined));
  // SQLite finds a journal by the database's name plus "-wal", so the journal must take the same
  // new name, or item 301 could not be read from the quarantined file.
  EXPECT_GT(fs::file_size(path_with_suffix(quarantined, "-wal")), 0u);
  EXPECT_TRUE(fs::exists(path_with_suffix(quarantined, "-shm")));

  // One entry per table of the fresh store, in creation order; no full-text
  // table or shadow table, no bookkeeping table.
  std::vector<std::string> names;
  for (const auto& table : recovery.tables) names.push_back(table.name);
  EXPECT_EQ(names, (std::vector<std::string>{"items", "notes", "docs", "broken", "we\"ird", "orphans",
                                             "fresh_only"}));
  // The table must be one of the names above, since the iterator is dereferenced without a check.
  auto entry = [&](std::string_view table) -> const TableRecovery& {
    return *std::find_if(recovery.tables.begin(), recovery.tables.end(),
                         [&](auto& t) { return t.name == table; });
  };
  // 300 rows from build_store and one from the journal.
  EXPECT_EQ(entry("items").rows_restored, 301u);
  EXPECT_EQ(entry("items").error, std::nullopt);
  EXPECT_EQ(entry("notes").rows_restored, 20u);
  EXPECT_EQ(entry("docs").rows_restored, 2u);
  EXPECT_EQ(entry("we\"ird").rows_restored, 1u);
  // The damage stays with its own table: `broken` reports the error and no rows, while the tables
  // created before and after it are restored.
  EXPECT_EQ(entry("broken").rows_restored, 0u);
  ASSERT_TRUE(entry("broken").error.has_value());
  EXPECT_EQ(entry("broken").error->rfind("sqlite error: ", 0), 0u) << *entry("broken").error;
  // Foreign keys stay enforced: the orphan fails its whole table.
  EXPECT_EQ(entry("orphans").rows_restored, 0u);
  EXPECT_EQ(entry("orphans").error, "sqlite error: FOREIGN KEY constraint failed");
  // A table the damaged file never had counts as zero rows without an error, which sets it apart
  // from one that could not be read.
  EXPECT_EQ(entry("fresh_only").rows_restored, 0u);
  EXPECT_EQ(entry("fresh_only").error, std::nullopt);
  // The text is compared, not the parsed value, so the order of the keys is checked as well.
  EXPECT_EQ(report->to_json()["recovery"]["tables"][0].dump(),
            R"({"name":"items","rowsRestored":301,"error":null})");

  // A failed query returns its error text, so a mismatch shows the reason in the test's output.
  auto select = [&](const std::string& sql) {
    auto rows = db_select(db, stmt(sql));
    return rows.ok() ? rows->dump() : rows.error();
  };
  // Both rows take `rank` from the column's default, as the old file had no such column.
  EXPECT_EQ(select("SELECT name, rank FROM items WHERE id IN (1, 301) ORDER BY id"),
            R"([{"name":"item 1","rank":5},{"name":"only in the journal","rank":5}])");
  EXPECT_EQ(select("SELECT count(*) AS n FROM notes"), R"([{"n":20}])");
  // The full-text index was rebuilt from the restored rows.
  EXPECT_EQ(select("SELECT rowid AS id FROM docs_fts WHERE docs_fts MATCH 'rebase'"), R"([{"id":1}])");
  // No database may stay attached to the connection under this name once the restore is over.
  EXPECT_EQ(select("SELECT count(*) AS n FROM pragma_database_list WHERE name = 'damaged'"), R"([{"n":0}])");

  EXPECT_TRUE(
      m_log.has(spdlog::level::warn, "velto_lib::db::recovery",
                "[db] quarantined damaged database " + store().string() + " -> " + quarantined.string()));
  // 301 items, 20 notes, 2 docs and 1 quoted row make 324. The seven tables include those that got
  // no rows.
  EXPECT_TRUE(m_log.has(spdlog::level::warn, "velto_lib::db",
                        "[db] rebuilt database; restored 324 rows across 7 tables"));
  EXPECT_TRUE(m_log.has(spdlog::level::warn, "velto_lib::db::recovery",
                        "[db] could not restore table orphans: sqlite error: FOREIGN KEY constraint failed"));

  db.close();

  // The next open finds a healthy store and leaves the quarantined file alone.
  Db again;
  auto healthy = open_database(again, store(), later_schema(), std::nullopt);
  ASSERT_TRUE(healthy.ok()) << healthy.error().text();
  EXPECT_FALSE(healthy->recovery.has_value());
  // The rebuilt store has recorded its migrations, so the same list has nothing left to run.
  EXPECT_TRUE(healthy->applied_migrations.empty());
  EXPECT_TRUE(fs::exists(quarantined));
}

// Here the file cannot be read at all, so nothing can be restored. The open must still succeed
// with an empty store, and the bytes must survive under the new name.
TEST_F(RecoveryTest, FileOfRandomBytesIsNotADatabase) {
  const std::vector<std::string> side_files = {"-wal", "-shm"};
  {
    std::ofstream file{store(), std::ios::binary};
    // The pattern is fixed, so every run sees the same bytes: 13, then 151, and so on. They do not
    // begin with the header text of a SQLite file.
    for (int i = 0; i < 64 * 1024; ++i) file.put(static_cast<char>((i * 7919 + 13) % 251));
    for (const auto& suffix : side_files)
      std::ofstream{path_with_suffix(store(), suffix)} << "side " << suffix;
  }
  Db db;
  auto report = open_database(db, store(), k_first_schema, std::nullopt);
  ASSERT_TRUE(report.ok()) << report.error().text();
  ASSERT_TRUE(report->recovery.has_value());
  EXPECT_EQ(report->recovery->reasons, std::vector<std::string>{"sqlite error: file is not a database"});
  // No table is listed, not even with an error, unlike the damaged table in the test above.
  EXPECT_TRUE(report->recovery->tables.empty());
  EXPECT_EQ(report->applied_migrations.size(), k_first_schema.size());
  const fs::path quarantined{report->recovery->quarantined_path};
  // The journal comes along untouched; the shared-memory index is the
  // engine's scratch space, which it rewrites as it reads.
  std::ifstream journal{path_with_suffix(quarantined, "-wal")};
  std::string text;
  std::getline(journal, text);
  EXPECT_EQ(text, "side -wal");
  EXPECT_TRUE(fs::exists(path_with_suffix(quarantined, "-shm")));
  // The full 64 KiB are still there, so the unreadable file was moved and not cut short.
  EXPECT_EQ(fs::file_size(quarantined), 64u * 1024u);
  EXPECT_TRUE(m_log.has(spdlog::level::warn, "velto_lib::db",
                        "[db] restore from quarantined file failed: sqlite error: file is not a database"));
  EXPECT_TRUE(m_log.has(spdlog::level::warn, "velto_lib::db",
                        "[db] rebuilt database; restored 0 rows across 0 tables"));
  auto rows = db_select(db, stmt("SELECT count(*) AS n FROM items"));
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ(rows->dump(), R"([{"n":0}])");
}

// The quarantine succeeds but the rebuild then fails in its last migration, so the open as a whole
// must fail and leave no half-built store usable.
TEST_F(RecoveryTest, FailedOpenAfterQuarantineLeavesTheStoreClosed) {
  { std::ofstream{store()} << "not a database, not even close to one; " << std::string(4096, 'x'); }
  auto list = k_first_schema;
  list.push_back(plain("core/bad", "INSERT INTO nowhere VALUES (1)"));
  Db db;
  auto report = open_database(db, store(), list, std::nullopt);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().text(), "sqlite error: no such table: nowhere");
  // The handle refuses even a query that needs no table, which shows that it is closed and not
  // merely empty.
  EXPECT_EQ(db_select(db, stmt("SELECT 1")).error(), "database is not open");
  // The damaged file stays aside; nothing restores it later.
  size_t quarantined = 0;
  // Adds one for each name with the marker. A side file moved along would carry it too, so a total
  // of 1 stands for the database file alone.
  for (const auto& name : file_names(m_dir.path)) quarantined += name.find(".corrupt-") != std::string::npos;
  EXPECT_EQ(quarantined, 1u);
}

TEST(Quarantine, NamesAreNeverReused) {
  TempDir dir;
  const fs::path path = dir / "velto-v2.db";
  std::set<fs::path> seen;
  // The moves follow each other at once, so a name taken from a coarse clock alone would repeat.
  for (int i = 0; i < 5; ++i) {
    std::ofstream{path} << i;
    auto moved = quarantine_damaged_file(path);
    ASSERT_TRUE(moved.ok()) << moved.error().text();
    // The set refuses a path it already holds, so `second` turns false as soon as a name comes
    // back.
    EXPECT_TRUE(seen.insert(*moved).second) << *moved;
  }
  // Five files remain, so no move replaced an earlier one, and the original path is free again.
  EXPECT_EQ(file_names(dir.path).size(), 5u);
  EXPECT_EQ(quarantine_damaged_file(path).error().kind, DbErrorKind::io);  // nothing left to move
}

// SQL writes a quote inside a quoted identifier twice: the six characters of we"ird become nine,
// one for the doubled quote and two for the outer pair.
TEST(QuoteIdentifier, DoublesQuotes) {
  EXPECT_EQ(quote_identifier("plain"), "\"plain\"");
  EXPECT_EQ(quote_identifier("we\"ird"), "\"we\"\"ird\"");
  EXPECT_EQ(quote_identifier(""), "\"\"");
}

}  // namespace
}  // namespace velto::db::testing
