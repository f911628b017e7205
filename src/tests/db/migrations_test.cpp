// Opening the store: migrations in order under checksums, the legacy import,
// and the reports of db_open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "src/tests/db/db_test_support.h"

namespace velto::db::testing {
namespace {

using nlohmann::ordered_json;

// Opens stores with lists of migrations and checks what was run, recorded, reported and logged.
// This shared list has three entries, the last of which seeds two rows, so a row count of 2 in
// later tests means that the seed ran exactly once. One fixture holds the store and can replace
// its `Db` to imitate a new process; a second one derives from it and puts a legacy database
// beside the store. The last tests cover the checksum and the db_open command, from its JSON
// arguments to the path it opens.
const std::vector<Migration> k_schema = {
    plain("core/001-items", "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"),
    plain("core/002-tags",
          "CREATE TABLE tags (item INTEGER REFERENCES items(id), tag TEXT);\n"
          "CREATE INDEX tags_by_item ON tags(item);"),
    plain("core/003-seed", "INSERT INTO items (name) VALUES ('first'), ('second');"),
};

class MigrationsTest : public ::testing::Test {
 protected:
  DbResult<OpenReport> open(const std::vector<Migration>& migrations,
                            std::optional<fs::path> legacy_path = std::nullopt) {
    return open_database(*m_db, store(), migrations, legacy_path);
  }
  fs::path store() const { return m_dir / "velto-v2.db"; }
  // Reads through a connection of its own, so it also works after a failed open has left `m_db`
  // closed. Ordering by rowid gives the order in which the ids were recorded.
  std::vector<std::string> recorded_ids() {
    RawDb raw{store()};
    return raw.column("SELECT id FROM schema_migrations ORDER BY rowid");
  }
  // On an error this records a failure and returns a null value, so the caller's comparison fails
  // too instead of reading a missing result.
  ordered_json select(const std::string& sql) {
    auto rows = db_select(*m_db, stmt(sql));
    EXPECT_TRUE(rows.ok()) << rows.error();
    return rows.ok() ? *rows : ordered_json{};
  }
  // Closes this store and starts a fresh `Db`, as a new process would.
  void restart() {
    // A `Db` that was closed refuses every later open, so it has to be replaced as well. That is
    // why the fixture holds it by pointer.
    m_db->close();
    m_db = std::make_unique<Db>();
  }

  TempDir m_dir;
  std::unique_ptr<Db> m_db = std::make_unique<Db>();
  LogRecorder m_log;
};

TEST_F(MigrationsTest, NewFileGetsEveryMigrationInOrderAndTheSameSetAgainAppliesNothing) {
  auto report = open(k_schema);
  ASSERT_TRUE(report.ok()) << report.error().text();
  // ordered_json keeps its keys in the order of insertion, so comparing the dumps checks the order
  // of the report's fields as well as their values.
  EXPECT_EQ(report->to_json().dump(),
            ordered_json({{"path", store().string()},
                          {"recovery", nullptr},
                          {"appliedMigrations", {"core/001-items", "core/002-tags", "core/003-seed"}},
                          {"legacyErrors", ordered_json::array()}})
                .dump());
  EXPECT_EQ(recorded_ids(), (std::vector<std::string>{"core/001-items", "core/002-tags", "core/003-seed"}));
  RawDb raw{store()};
  EXPECT_EQ(raw.column("SELECT checksum FROM schema_migrations WHERE id = 'core/002-tags'"),
            std::vector<std::string>{migration_checksum(k_schema[1].sql)});
  const auto applied_at = std::stoll(raw.column("SELECT min(applied_at) FROM schema_migrations")[0]);
  // The lower bound fixes the unit: a time in seconds would be about a thousand times smaller and
  // fail. The upper bound is the clock now, in milliseconds.
  EXPECT_GT(applied_at, 1'600'000'000'000);
  EXPECT_LE(applied_at, unix_millis());
  EXPECT_TRUE(
      m_log.has(spdlog::level::info, "velto_lib::db::migrations", "[db] applied migration core/001-items"));
  EXPECT_TRUE(m_log.has(spdlog::level::info, "velto_lib::db", "[db] opened " + store().string()));

  restart();
  auto again = open(k_schema);
  ASSERT_TRUE(again.ok()) << again.error().text();
  // The new `Db` knows nothing of the first open; the ids recorded in the file are what keeps the
  // migrations from running again.
  EXPECT_TRUE(again->applied_migrations.empty());
  EXPECT_EQ(select("SELECT count(*) AS n FROM items").dump(), R"([{"n":2}])");  // the seed ran once

  // A longer list applies only what is new.
  restart();
  auto longer = k_schema;
  longer.push_back(plain("core/004-more", "INSERT INTO items (name) VALUES ('third')"));
  auto grown = open(longer);
  ASSERT_TRUE(grown.ok()) << grown.error().text();
  EXPECT_EQ(grown->applied_migrations, std::vector<std::string>{"core/004-more"});
}

TEST_F(MigrationsTest, SecondOpenOfTheSamePathReportsNothingWhateverItsList) {
  ASSERT_TRUE(open(k_schema).ok());
  // The store is already open on this path, so the list is not applied at all. The unknown
  // migration is neither run nor reported, and the query at the end finds no table from it.
  auto again = open({plain("other/001", "CREATE TABLE never (x)")});
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(again->to_json().dump(), ordered_json({{"path", store().string()},
                                                   {"recovery", nullptr},
                                                   {"appliedMigrations", ordered_json::array()},
                                                   {"legacyErrors", ordered_json::array()}})
                                         .dump());
  EXPECT_EQ(select("SELECT count(*) AS n FROM sqlite_master WHERE name = 'never'").dump(), R"([{"n":0}])");
}

TEST_F(MigrationsTest, OpenOnAnotherPathCheckpointsAndClosesTheFirst) {
  ASSERT_TRUE(open(k_schema).ok());
  // The directory `other` does not exist yet, so the open has to create it.
  const fs::path other = m_dir / "other" / "velto-v2.db";
  auto report = open_database(*m_db, other, {}, std::nullopt);
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_TRUE(fs::exists(other));
  // The first file was folded back and closed: no journal is left beside it.
  std::error_code ec;
  // A journal file that is gone and one that is empty are both accepted, since either way all rows
  // are in the store file.
  EXPECT_EQ(fs::exists(path_with_suffix(store(), "-wal"))
                ? fs::file_size(path_with_suffix(store(), "-wal"), ec)
                : 0,
            0u);
  // The same `Db` now answers from the second file, which was opened with an empty list and so has
  // no `items` table.
  EXPECT_EQ(select("SELECT count(*) AS n FROM sqlite_master WHERE name = 'items'").dump(), R"([{"n":0}])");
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits and keeps the permissions with the special bits. A failed
  // stat leaves `st` zeroed, so 0 is returned after the failure is recorded.
  return st.st_mode & 07777;
}

// The store keeps typed commands: it and its journal files are the user's
// alone, whatever the file-creation mask, and a store that an older version
// left open to others is closed to them without a change to its rows.
TEST_F(MigrationsTest, TheStoreAndItsJournalFilesAreTheUsersAlone) {
  struct Case {
    const char* name;
    mode_t mask;
    bool existing_open_store;
  };
  // Neither mask would give the expected mode by itself: a file requested with 0666 becomes 0644
  // under 022 and stays 0666 under 0. Mode 0600 must therefore come from the store's own code.
  const Case cases[] = {
      {"a new store, usual mask", 022, false},
      {"a new store, no mask", 0, false},
      {"a store left readable by others", 022, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The extra level `home` is needed because mkdtemp already makes its directory with mode 0700.
    // Only a directory that the open itself creates can show which mode it sets.
    const fs::path store = dir / "home" / "velto-v2.db";
    if (c.existing_open_store) {
      {
        Db first;
        ASSERT_TRUE(open_database(first, store, k_schema, std::nullopt).ok());
        first.close();
      }
      ::chmod(store.parent_path().c_str(), 0755);
      for (const char* suffix : {"", "-wal", "-shm"}) {
        // Opening for append creates a journal file that the close took away and leaves existing
        // content alone, so all three files are there to be given the open mode.
        std::ofstream{store.string() + suffix, std::ios::app}.flush();
        ::chmod((store.string() + suffix).c_str(), 0644);
      }
    }
    // The mask belongs to the whole process. It is put back right after the open and before the
    // first assertion, since a failing ASSERT leaves the test at once and would pass the changed
    // mask on to later tests.
    const mode_t old_mask = ::umask(c.mask);
    Db db;
    auto report = open_database(db, store, k_schema, std::nullopt);
    ::umask(old_mask);
    ASSERT_TRUE(report.ok()) << report.error().text();
    // The journal files are there while the store is open.
    ASSERT_TRUE(db_execute(db, stmt("INSERT INTO items (name) VALUES ('typed')")).ok());
    // The check runs while the store is open because the journal files may vanish when it closes.
    for (const char* suffix : {"", "-wal", "-shm"})
      EXPECT_EQ(mode_of(store.string() + suffix), 0600u) << suffix;
    // Only a directory made by the open is checked. The existing one was set to 0755 above, and
    // nothing is asserted about its mode afterwards.
    if (!c.existing_open_store) EXPECT_EQ(mode_of(store.parent_path()), 0700u);
    auto rows = db_select(db, stmt("SELECT count(*) AS n FROM items"));
    ASSERT_TRUE(rows.ok()) << rows.error();
    // Two seeded rows and 'typed' make three. Had the seed run again on the existing store, there
    // would be five.
    EXPECT_EQ(rows->dump(), R"([{"n":3}])") << "the rows were changed";
    db.close();
  }
}

TEST_F(MigrationsTest, EmptyListCreatesTheBookkeepingTable) {
  auto report = open({});
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_TRUE(report->applied_migrations.empty());
  // This also shows that the table exists: `RawDb::column` records a failure if its query does not
  // compile.
  EXPECT_TRUE(recorded_ids().empty());
  EXPECT_EQ(select("SELECT name FROM sqlite_master WHERE type = 'table'").dump(),
            R"([{"name":"schema_migrations"}])");
}

TEST_F(MigrationsTest, ChangedMigrationTextIsRefusedAndTheStoreStaysClosed) {
  ASSERT_TRUE(open(k_schema).ok());
  restart();
  auto edited = k_schema;
  // The SQL means the same with the extra space, but the checksum is taken over the bytes, so even
  // this counts as an edit.
  edited[1].sql += " ";  // one space more
  auto report = open(edited);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().text(), "migration error: checksum mismatch for core/002-tags: database has " +
                                       migration_checksum(k_schema[1].sql) + ", code has " +
                                       migration_checksum(edited[1].sql) +
                                       ". Shipped migrations must not be edited; add a new one instead.");
  // The refused open leaves no half-open store: the file still has its rows, but no command
  // reaches them through this `Db`.
  EXPECT_EQ(db_select(*m_db, stmt("SELECT 1")).error(), "database is not open");
}

TEST_F(MigrationsTest, DuplicateIdIsRefusedAfterTheMigrationsBeforeIt) {
  auto list = k_schema;
  // The repeated id comes with a different text, yet the expected error names the duplicate and
  // not a checksum mismatch, so the check for duplicates has to come first.
  list.push_back(plain("core/001-items", "CREATE TABLE twice (x)"));
  list.push_back(plain("core/005-after", "CREATE TABLE after_dup (x)"));
  auto report = open(list);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().text(), "migration error: duplicate migration id in code: core/001-items");
  // What came before the second occurrence was applied and committed; nothing after it.
  EXPECT_EQ(recorded_ids(), (std::vector<std::string>{"core/001-items", "core/002-tags", "core/003-seed"}));
  RawDb raw{store()};
  EXPECT_EQ(raw.column("SELECT count(*) FROM sqlite_master WHERE name IN ('twice', 'after_dup')"),
            std::vector<std::string>{"0"});
}

TEST_F(MigrationsTest, FailingPlainMigrationRollsBackWholeAndRunsAgainNextTime) {
  auto list = k_schema;
  // The first two statements succeed and the third fails. SQLite also rolls back CREATE TABLE, so
  // the table `half` must be gone afterwards.
  list.push_back(plain("core/004-broken",
                       "CREATE TABLE half (x); INSERT INTO half VALUES (1);\n"
                       "INSERT INTO no_such_table VALUES (1);"));
  auto report = open(list);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().text(), "sqlite error: no such table: no_such_table");
  EXPECT_EQ(db_select(*m_db, stmt("SELECT 1")).error(), "database is not open");
  // Each migration commits on its own, so the three before the failing one stay recorded although
  // the open as a whole failed.
  EXPECT_EQ(recorded_ids().size(), 3u);
  {
    RawDb raw{store()};
    EXPECT_EQ(raw.column("SELECT count(*) FROM sqlite_master WHERE name = 'half'"),
              std::vector<std::string>{"0"});
  }
  // The text may change here without a mismatch because the failed migration was never recorded.
  // No restart is needed either: unlike a closed `Db`, one whose open failed can be opened again.
  list.back().sql = "CREATE TABLE half (x); INSERT INTO half VALUES (1);";
  auto retried = open(list);
  ASSERT_TRUE(retried.ok()) << retried.error().text();
  EXPECT_EQ(retried->applied_migrations, std::vector<std::string>{"core/004-broken"});
}

TEST_F(MigrationsTest, ScriptsStepOverRowsAndKeepStatementOrder) {
  // The SELECT yields a row that the runner must step past to reach the rest. The last insert
  // reads what the first wrote, 1 + 1 = 2; in the opposite order it would find no row to copy and
  // only 1 would remain.
  auto report = open({plain("a/1",
                            "CREATE TABLE t (x); SELECT 1; INSERT INTO t VALUES (1); -- done\n"
                            "INSERT INTO t SELECT x + 1 FROM t; /* trailing */")});
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(select("SELECT x FROM t ORDER BY x").dump(), R"([{"x":1},{"x":2}])");
}

// Adds a legacy database with two rows to the fixture above. Its ids 7 and 8 keep clear of the
// seeded rows 1 and 2, so an import collides only where a test makes it.
class LegacyImportTest : public MigrationsTest {
 protected:
  void SetUp() override {
    // The connection closes when SetUp ends, so the old file is complete and unlocked before a
    // test opens the store.
    RawDb old{legacy_file()};
    old.exec(
        "CREATE TABLE old_items (id INTEGER PRIMARY KEY, title TEXT);"
        "INSERT INTO old_items VALUES (7, 'seven'), (8, 'eight');");
  }
  fs::path legacy_file() const { return m_dir / "velto.db"; }
  std::vector<Migration> with_import(std::string import_sql) {
    auto list = k_schema;
    list.push_back(legacy("core/004-import", std::move(import_sql)));
    // A plain migration follows the import, so tests can see that the list goes on after it,
    // whether the import worked, failed or was skipped.
    list.push_back(plain("core/005-after", "CREATE TABLE after_import (x)"));
    return list;
  }
  std::string attached() {
    // The `temp` entry is left out because SQLite may list it at any time. What remains must be
    // `main` alone; a `legacy` database still attached would show up in the text.
    return select("SELECT group_concat(name) AS names FROM pragma_database_list WHERE name != 'temp'").dump();
  }
};

TEST_F(LegacyImportTest, ImportsOnceAndIsRecorded) {
  const auto list = with_import("INSERT INTO items (id, name) SELECT id, title FROM legacy.old_items;");
  auto report = open(list, legacy_file());
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(report->applied_migrations.size(), 5u);
  EXPECT_TRUE(report->legacy_errors.empty());
  EXPECT_EQ(select("SELECT id, name FROM items WHERE id > 2 ORDER BY id").dump(),
            R"([{"id":7,"name":"seven"},{"id":8,"name":"eight"}])");
  EXPECT_EQ(attached(), R"([{"names":"main"}])");  // detached again

  // Imported once: a later open with more rows in the legacy file copies nothing.
  {
    RawDb old{legacy_file()};
    old.exec("INSERT INTO old_items VALUES (9, 'nine')");
  }
  restart();
  auto again = open(list, legacy_file());
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_TRUE(again->applied_migrations.empty());
  // Two seeded and two imported rows make four. The row with id 9 stays out because the import is
  // already recorded.
  EXPECT_EQ(select("SELECT count(*) AS n FROM items").dump(), R"([{"n":4}])");
}

TEST_F(LegacyImportTest, FailingImportIsReportedRolledBackAndRecorded) {
  // The first statement copies ids 7 and 8, then the second inserts 7 again and breaks the primary
  // key. Both must be undone, which brings the count back to the two seeded rows.
  const auto list = with_import(
      "INSERT INTO items (id, name) SELECT id, title FROM legacy.old_items;\n"
      "INSERT INTO items (id, name) VALUES (7, 'collides');");
  auto report = open(list, legacy_file());
  // Unlike a plain migration, a failing import does not fail the open. It is listed as applied,
  // its error goes into `legacyErrors`, and the next migration still runs.
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(report->applied_migrations,
            (std::vector<std::string>{"core/001-items", "core/002-tags", "core/003-seed", "core/004-import",
                                      "core/005-after"}));
  const std::string expected_error = "sqlite error: UNIQUE constraint failed: items.id";
  EXPECT_EQ(report->to_json()["legacyErrors"].dump(),
            ordered_json::array({{{"id", "core/004-import"}, {"error", expected_error}}}).dump());
  EXPECT_EQ(select("SELECT count(*) AS n FROM items").dump(),
            R"([{"n":2}])");  // the first insert rolled back
  EXPECT_EQ(attached(), R"([{"names":"main"}])");
  EXPECT_TRUE(m_log.has(spdlog::level::warn, "velto_lib::db::migrations",
                        "[db] legacy migration core/004-import failed: " + expected_error));
  // The failed import is recorded like the others, so a later open will not try it again.
  EXPECT_EQ(recorded_ids().size(), 5u);
}

TEST_F(LegacyImportTest, MissingLegacyFileSkipsAndRecordsForGood) {
  const auto list = with_import("INSERT INTO items (id, name) SELECT id, title FROM legacy.old_items;");
  // No path at all and a path to an absent file must behave alike: the import is skipped without
  // an error and still recorded.
  for (const std::optional<fs::path>& legacy_path :
       {std::optional<fs::path>{}, std::optional<fs::path>{m_dir / "absent.db"}}) {
    SCOPED_TRACE(legacy_path ? legacy_path->string() : "no legacy path");
    // The old `Db` is closed before the file is removed, so that each pass starts from a new
    // store. On the first pass there is no file yet, which `fs::remove` does not treat as an
    // error.
    restart();
    fs::remove(store());
    auto report = open(list, legacy_path);
    ASSERT_TRUE(report.ok()) << report.error().text();
    EXPECT_EQ(report->applied_migrations.size(), 5u);
    EXPECT_TRUE(report->legacy_errors.empty());
    EXPECT_TRUE(m_log.has(spdlog::level::info, "velto_lib::db::migrations",
                          "[db] no legacy database; skipping migration core/004-import"));
  }
  // The file turning up later changes nothing: the import was recorded.
  restart();
  // The legacy file was there since SetUp, but the opens above were not given its path. Passing it
  // now comes too late, because the skipped import already has its record.
  auto later = open(list, legacy_file());
  ASSERT_TRUE(later.ok()) << later.error().text();
  EXPECT_TRUE(later->applied_migrations.empty());
  EXPECT_EQ(select("SELECT count(*) AS n FROM items").dump(), R"([{"n":2}])");
}

TEST_F(LegacyImportTest, RecordedTimeIsTakenAfterTheImport) {
  const auto before = unix_millis();
  ASSERT_TRUE(
      open(with_import("INSERT INTO items (id, name) SELECT id, title FROM legacy.old_items;"), legacy_file())
          .ok());
  RawDb raw{store()};
  const auto imported_at =
      std::stoll(raw.column("SELECT applied_at FROM schema_migrations WHERE id = 'core/004-import'")[0]);
  const auto seeded_at =
      std::stoll(raw.column("SELECT applied_at FROM schema_migrations WHERE id = 'core/003-seed'")[0]);
  // The comparisons allow equality because both times can fall within the same millisecond. An
  // import stamped with a time taken before the earlier migrations ran could fall below the
  // seed's.
  EXPECT_GE(imported_at, seeded_at);
  EXPECT_GE(imported_at, before);
}

TEST(MigrationChecksum, IsLowercaseHexSha256OfTheBytes) {
  // These digests fix the algorithm, the lowercase hex and the absence of any added bytes. Stores
  // keep the checksums they were given, so a change in any of these would make every recorded
  // migration look edited.
  EXPECT_EQ(migration_checksum(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(migration_checksum("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DbOpenCommand, DecodesItsArgumentsAndOpensTheStoreInTheHome) {
  TempDir dir;
  Db db;
  // The extra member is ignored, and a null `legacyPath` decodes to no path, the same as leaving
  // it out.
  const auto args = nlohmann::json::parse(R"json({
    "devMode": true, "legacyPath": null,
    "migrations": [{"id": "a/1", "sql": "CREATE TABLE t (x)", "usesLegacy": false, "extra": 1}]})json");
  auto decoded = decode_db_open_args(args);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_FALSE(decoded->legacy_path.has_value());
  bool asked_dev = false;
  // The home directory comes from a callback, so the test stays out of the real one. It notes the
  // flag it was given and returns a directory that does not exist yet; db_open adds the file name
  // and has it created.
  auto home = [&](bool dev_mode) -> base::Result<fs::path, std::string> {
    asked_dev = dev_mode;
    return dir / ".velto-dev";
  };
  auto report = db_open(db, *decoded, home);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_TRUE(asked_dev);
  EXPECT_EQ((*report)["path"], (dir / ".velto-dev" / "velto-v2.db").string());
  EXPECT_EQ((*report)["appliedMigrations"].dump(), R"(["a/1"])");

  Db other;
  auto no_home = [](bool) -> base::Result<fs::path, std::string> {
    return std::string{"Could not determine home directory"};
  };
  // When the callback fails, its message reaches the caller unchanged, with no "io error" or
  // similar prefix.
  EXPECT_EQ(db_open(other, *decoded, no_home).error(), "Could not determine home directory");

  // Each text breaks one rule and must produce the message for that rule. `usesLegacy` and
  // `devMode` have no default: leaving them out is an error, while `legacyPath` may be missing.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"migrations": []})", "db_open needs the boolean `devMode`"},
      {R"({"devMode": false})", "db_open needs the list `migrations`"},
      {R"({"devMode": false, "migrations": [{"id": "a", "sql": "x"}]})",
       "a migration needs the boolean `usesLegacy`"},
      {R"({"devMode": false, "migrations": [{"sql": "x", "usesLegacy": false}]})",
       "a migration needs the text `id`"},
      {R"({"devMode": false, "migrations": [], "legacyPath": 3})",
       "`legacyPath` of db_open must be a text or null"},
  };
  for (const auto& [text, error] : refused) {
    SCOPED_TRACE(text);
    auto bad = decode_db_open_args(nlohmann::json::parse(text));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), error);
  }
}

TEST(DbOpenCommand, DirectoryThatCannotBeMadeIsAnIoError) {
  TempDir dir;
  { std::ofstream blocker{dir / "file"}; }
  Db db;
  // The parent of the store path is an ordinary file, so the directory cannot be created, whatever
  // rights the user has. The failure is therefore of kind io and not an SQLite error.
  auto report = open_database(db, dir / "file" / "velto-v2.db", {}, std::nullopt);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().kind, DbErrorKind::io);
  // Only the prefix is compared, because the rest is the system's own wording and can differ
  // between platforms.
  EXPECT_EQ(report.error().text().rfind("io error: ", 0), 0u) << report.error().text();
}

}  // namespace
}  // namespace velto::db::testing
