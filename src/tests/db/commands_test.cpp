// db_select, db_execute and db_batch on an open store, and what SQL from the
// page may not do.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "src/tests/db/db_test_support.h"

namespace velto::db::testing {
namespace {

using nlohmann::json;

// Runs the three statement commands against a real store with one `items` table and checks both
// their JSON replies and their log lines. The fixture's helpers flatten a result into one string,
// either the dumped JSON or "error: " and the text, so one comparison covers success and failure.
// Later tests cover what page SQL is refused, a `Db` that was never opened, the decoding of
// statements, and several threads sharing one `Db`. Each fixture test starts with an empty table
// in its own directory, so row ids begin at 1.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The column types matter to the expected texts: NOT NULL and UNIQUE supply the constraint
    // errors, and REAL makes a score bound as 10 come back as 10.0.
    const Migration schema = plain(
        "core/001", "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, score REAL)");
    auto opened = open_database(m_db, store(), {&schema, 1}, std::nullopt);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
  }
  fs::path store() const { return m_dir / "velto-v2.db"; }
  std::string execute(const std::string& sql, json params = json::array()) {
    auto result = db_execute(m_db, stmt(sql, std::move(params)));
    return result.ok() ? result->dump() : "error: " + result.error();
  }
  std::string select(const std::string& sql, json params = json::array()) {
    auto rows = db_select(m_db, stmt(sql, std::move(params)));
    return rows.ok() ? rows->dump() : "error: " + rows.error();
  }
  std::string batch(const std::vector<Statement>& statements) {
    auto results = db_batch(m_db, statements);
    return results.ok() ? results->dump() : "error: " + results.error();
  }

  // Members are destroyed in reverse order, so the directory is removed last, after the `Db` that
  // has a file in it is gone.
  TempDir m_dir;
  Db m_db;
  LogRecorder m_log;
};

TEST_F(CommandsTest, ExecuteReportsChangesAndTheLastInsertedRow) {
  EXPECT_EQ(execute("INSERT INTO items (name) VALUES (?)", {"a"}), R"({"rowsAffected":1,"lastInsertId":1})");
  // Numbered parameters are bound by number and not by where they stand: ?2 takes 40 for the id
  // and ?1 takes "b" for the name. The explicit id then becomes the last inserted one.
  EXPECT_EQ(execute("INSERT INTO items (id, name) VALUES (?2, ?1)", {"b", 40}),
            R"({"rowsAffected":1,"lastInsertId":40})");
  EXPECT_EQ(execute("UPDATE items SET score = 1.5"), R"({"rowsAffected":2,"lastInsertId":40})");
  // A statement that changes no row reports none, not the count of the UPDATE before it.
  EXPECT_EQ(execute("CREATE TABLE other (x)"), R"({"rowsAffected":0,"lastInsertId":40})");
  // No row matches, so the count is 0, but the last inserted id stays at 40 because SQLite keeps
  // it for the connection until another insert succeeds.
  EXPECT_EQ(execute("DELETE FROM items WHERE name = 'none'"), R"({"rowsAffected":0,"lastInsertId":40})");
  EXPECT_EQ(select("SELECT id, name, score FROM items ORDER BY id"),
            R"([{"id":1,"name":"a","score":1.5},{"id":40,"name":"b","score":1.5}])");
}

TEST_F(CommandsTest, StatementErrorsRejectWithTheirText) {
  struct Case {
    const char* name;
    std::string sql;
    json params;
    std::string error;
  };
  // The rows fail at different stages: some on the parameter count or on compiling the text, the
  // NULL insert only while it runs. `SELECT ?3` has one placeholder but needs three values, since
  // the highest number decides.
  const Case cases[] = {
      {"missing parameter", "INSERT INTO items (name) VALUES (?)", json::array(),
       "sqlite error: wrong number of parameters: got 0, the statement needs 1"},
      {"extra parameter",
       "INSERT INTO items (name) VALUES ('x')",
       {1},
       "sqlite error: wrong number of parameters: got 1, the statement needs 0"},
      {"numbered parameters count up to the highest",
       "SELECT ?3",
       {1},
       "sqlite error: wrong number of parameters: got 1, the statement needs 3"},
      {"two statements", "INSERT INTO items (name) VALUES ('x'); SELECT 1", json::array(),
       "sqlite error: the SQL text holds more than one statement"},
      {"no statement", "  -- nothing\n", json::array(), "sqlite error: the SQL text holds no statement"},
      {"syntax", "INSERT INTO", json::array(), "sqlite error: incomplete input"},
      {"constraint", "INSERT INTO items (name) VALUES (NULL)", json::array(),
       "sqlite error: NOT NULL constraint failed: items.name"},
      {"a query", "SELECT 1", json::array(),
       "sqlite error: the statement returned rows; only db_select runs queries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(execute(c.sql, c.params), "error: " + c.error);
    // The recorder compares whole lines, so the logged text must be the returned error with "[db]
    // " in front and nothing more.
    EXPECT_TRUE(m_log.has(spdlog::level::err, "velto_lib::db::commands", "[db] " + c.error));
  }
  // Nothing of that was written, and the store stays open.
  EXPECT_EQ(select("SELECT count(*) AS n FROM items"), R"([{"n":0}])");
}

TEST_F(CommandsTest, TrailingSpacesCommentsAndSemicolonsAreOneStatement) {
  // After the first semicolon come only blanks, comments and another semicolon. That must not
  // count as a second statement, unlike the `SELECT 1` that is refused in the error table above.
  EXPECT_EQ(select("SELECT 1 AS one;  -- the answer\n /* and a block */ ;"), R"([{"one":1}])");
  // SQLite lets an unclosed block comment run to the end of the text, so this is still one
  // complete statement.
  EXPECT_EQ(select("SELECT 2 AS two /* unterminated"), R"([{"two":2}])");
  // A null JSON value has an empty range, so `stmt` turns it into an empty parameter list.
  EXPECT_EQ(select("SELECT 3 AS three", nullptr), R"([{"three":3}])");
}

TEST_F(CommandsTest, SelectReturnsRowsInOrderAndRunsWrites) {
  ASSERT_EQ(batch({stmt("INSERT INTO items (name, score) VALUES (?, ?)", {"b", 2}),
                   stmt("INSERT INTO items (name, score) VALUES (?, ?)", {"a", 1})}),
            R"([{"rowsAffected":1,"lastInsertId":1},{"rowsAffected":1,"lastInsertId":2}])");
  EXPECT_EQ(select("SELECT name FROM items WHERE score >= ? ORDER BY name DESC", {1}),
            R"([{"name":"b"},{"name":"a"}])");
  // A write is accepted by db_select and gives an empty list because it yields no rows. The next
  // query shows that it did change the row.
  EXPECT_EQ(select("UPDATE items SET score = 10 WHERE name = ?", {"a"}), "[]");
  EXPECT_EQ(select("SELECT score FROM items WHERE name = 'a'"), R"([{"score":10.0}])");
  EXPECT_EQ(select("SELECT * FROM items WHERE 0"), "[]");
}

TEST_F(CommandsTest, BatchIsAllOrNothing) {
  // An empty batch succeeds on an open store. Without an open store the same call is an error, as
  // the test of the unopened `Db` shows.
  EXPECT_EQ(batch({}), "[]");
  const std::string error = "sqlite error: UNIQUE constraint failed: items.name";
  // The third insert repeats 'one' and breaks the UNIQUE rule, so the two inserts that had already
  // succeeded are undone and the count below is 0.
  EXPECT_EQ(
      batch({stmt("INSERT INTO items (name) VALUES ('one')"), stmt("INSERT INTO items (name) VALUES ('two')"),
             stmt("INSERT INTO items (name) VALUES ('one')")}),
      "error: " + error);
  EXPECT_TRUE(m_log.has(spdlog::level::err, "velto_lib::db::commands", "[db] " + error));
  EXPECT_EQ(select("SELECT count(*) AS n FROM items"), R"([{"n":0}])");
  // Here the second statement is refused because it returns rows, not because of the data, and the
  // insert before it must be undone just the same.
  EXPECT_EQ(batch({stmt("INSERT INTO items (name) VALUES ('x')"), stmt("SELECT 1")}),
            "error: sqlite error: the statement returned rows; only db_select runs queries");
  EXPECT_EQ(select("SELECT count(*) AS n FROM items"), R"([{"n":0}])");
  // No transaction is left behind: the next statement commits on its own.
  EXPECT_EQ(execute("INSERT INTO items (name) VALUES ('after')"), R"({"rowsAffected":1,"lastInsertId":1})");
  // A second connection sees only committed rows. Reading 'after' through it shows that the insert
  // was not left inside a transaction still open on the store's own connection.
  RawDb raw{store()};
  EXPECT_EQ(raw.column("SELECT name FROM items"), std::vector<std::string>{"after"});
}

TEST_F(CommandsTest, BatchOfRepeatedStatementsBindsEachRowsOwnValues) {
  std::vector<Statement> statements;
  for (int i = 0; i < 40; ++i) {
    // Alternate between more compiled statements than the batch keeps at once.
    const std::string sql = "INSERT INTO items (name, score) VALUES (?, ?) -- " + std::to_string(i % 20);
    // `i % 20` gives twenty different texts, each used twice: rows 3 and 23 share one. The
    // trailing comment changes only the text, so a statement compiled once and run again must take
    // the new values and keep none of the old.
    statements.push_back(stmt(sql, {"row " + std::to_string(i), i}));
  }
  // Only scores 38 and 39 reach the limit, hence two affected rows. They become 76 and 78.
  statements.push_back(stmt("UPDATE items SET score = score * 2 WHERE score >= ?", {38}));
  auto results = db_batch(m_db, statements);
  ASSERT_TRUE(results.ok()) << results.error();
  ASSERT_EQ(results->size(), 41u);
  EXPECT_EQ((*results)[39].dump(), R"({"rowsAffected":1,"lastInsertId":40})");
  EXPECT_EQ((*results)[40].dump(), R"({"rowsAffected":2,"lastInsertId":40})");
  // The scores 0 to 39 add up to 780, and doubling 38 and 39 adds 77 more, which makes 857.
  EXPECT_EQ(select("SELECT count(*) AS n, sum(score) AS total FROM items"), R"([{"n":40,"total":857.0}])");
  // Row 17 has the same SQL text as row 37, so finding exactly one name here shows that their
  // values were not mixed.
  EXPECT_EQ(select("SELECT name FROM items WHERE score = 17"), R"([{"name":"row 17"}])");
}

TEST_F(CommandsTest, PageSqlCannotReachOtherFilesOrLoadCode) {
  const std::string outside = (m_dir / "outside.db").string();
  {
    // The file is a real database with a table in it, closed again at the end of this block. The
    // refusals below therefore cannot come from a file that is absent or locked.
    RawDb other{outside};
    other.exec("CREATE TABLE secrets (x); INSERT INTO secrets VALUES ('hidden')");
  }
  struct Case {
    const char* name;
    std::string sql;
    json params;
    std::string error;
  };
  const std::string not_authorized = "sqlite error: not authorized";
  // VACUUM is refused when it attaches its target, while it runs.
  const std::string denied_while_running = "sqlite error: authorization denied";
  // Bound file names stand beside literal ones because a bound value is not part of the SQL text,
  // so a check that only reads the text would not see it.
  const Case cases[] = {
      {"attach a file", "ATTACH DATABASE '" + outside + "' AS other", json::array(), not_authorized},
      {"attach a bound file name", "ATTACH DATABASE ?1 AS other", {outside}, not_authorized},
      {"attach in memory", "ATTACH DATABASE ':memory:' AS other", json::array(), not_authorized},
      {"attach a temporary database", "ATTACH DATABASE '' AS other", json::array(), not_authorized},
      {"detach", "DETACH DATABASE main", json::array(), not_authorized},
      {"vacuum into a file", "VACUUM INTO '" + (m_dir / "copy.db").string() + "'", json::array(),
       denied_while_running},
      {"vacuum into a bound file name",
       "VACUUM main INTO ?",
       {(m_dir / "copy.db").string()},
       denied_while_running},
      {"load an extension", "SELECT load_extension('libm.so.6')", json::array(),
       "sqlite error: not authorized to use function: load_extension"},
  };
  // Every case goes through all three commands, so a rule that held for only one of them would
  // fail here. For the batch only the "error: " prefix is compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(execute(c.sql, c.params), "error: " + c.error);
    EXPECT_EQ(select(c.sql, c.params), "error: " + c.error);
    // (Inside a batch's transaction a VACUUM fails earlier still.)
    EXPECT_EQ(batch({stmt(c.sql, c.params)}).rfind("error: ", 0), 0u);
  }
  EXPECT_FALSE(fs::exists(m_dir / "copy.db"));
  // A successful ATTACH would leave a further name in this list until it was detached. Zero means
  // that none of the cases above left a database behind on the connection.
  EXPECT_EQ(select("SELECT count(*) AS n FROM pragma_database_list WHERE name NOT IN ('main', 'temp')"),
            R"([{"n":0}])");
  // A plain VACUUM (which copies through a private temporary database) still runs.
  EXPECT_EQ(execute("VACUUM").rfind(R"({"rowsAffected":0,)", 0), 0u);
}

TEST_F(CommandsTest, DefensiveModeKeepsTheSchemaTableReadOnly) {
  execute("PRAGMA writable_schema = ON");
  EXPECT_EQ(execute("UPDATE sqlite_master SET sql = 'CREATE TABLE items (x)' WHERE name = 'items'"),
            "error: sqlite error: table sqlite_master may not be modified");
  // The query names the column `name`, so it would fail to compile if the definition had been
  // replaced by `items (x)`.
  EXPECT_EQ(select("SELECT name FROM items"), "[]");
}

TEST_F(CommandsTest, MigrationScriptsComeFromThePageToo) {
  Db other;
  const Migration attach = plain("evil/001", "ATTACH DATABASE '" + (m_dir / "x.db").string() + "' AS x");
  // The script runs during the open, before any command is called, so the ban on ATTACH has to be
  // in force by then. As a plain migration, its failure fails the whole open.
  auto report = open_database(other, m_dir / "second.db", {&attach, 1}, std::nullopt);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().text(), "sqlite error: not authorized");
  EXPECT_FALSE(fs::exists(m_dir / "x.db"));
}

TEST(CommandsWithoutStore, RejectUntilAnOpenSucceeds) {
  Db db;
  LogRecorder log;
  EXPECT_EQ(db_select(db, stmt("SELECT 1")).error(), "database is not open");
  EXPECT_EQ(db_execute(db, stmt("SELECT 1")).error(), "database is not open");
  EXPECT_EQ(db_batch(db, {}).error(), "database is not open");
  EXPECT_TRUE(log.has(spdlog::level::err, "velto_lib::db::commands", "[db] database is not open"));
}

TEST(StatementDecoding, TakesSqlAndOptionalParams) {
  // Unknown members such as `extra` are ignored, and a missing or null `params` means no
  // parameters. Any other value that is not a list, such as the object below, is an error.
  auto decoded = decode_statements(json::parse(R"([{"sql": "SELECT ?", "params": [1, "a"], "extra": true},
                                                  {"sql": "SELECT 1"}, {"sql": "SELECT 2", "params": null}])"));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  ASSERT_EQ(decoded->size(), 3u);
  EXPECT_EQ(json((*decoded)[0].params).dump(), R"([1,"a"])");
  EXPECT_TRUE((*decoded)[1].params.empty());
  EXPECT_EQ(decode_statement(json::parse(R"({"params": []})")).error(), "a statement needs the text `sql`");
  EXPECT_EQ(decode_statement(json::parse(R"({"sql": "x", "params": {}})")).error(),
            "`params` of a statement must be a list");
}

}  // namespace
}  // namespace velto::db::testing

namespace velto::db::testing {
namespace {

// Four threads share one `Db` and one connection. If another thread's statement slipped into an
// open batch, a round could fail or rows could go missing, and the count at the end would tell.
TEST(CommandsFromManyThreads, RunOneAfterAnotherAndLoseNothing) {
  TempDir dir;
  Db db;
  const Migration schema = plain("core/001", "CREATE TABLE hits (thread INTEGER, n INTEGER)");
  ASSERT_TRUE(open_database(db, dir / "velto-v2.db", {&schema, 1}, std::nullopt).ok());
  constexpr int k_threads = 4, k_rounds = 50;
  std::atomic<int> failures{0};
  {
    // A jthread joins when it is destroyed, so leaving this block waits for all workers. The
    // failure count and the rows are read only after that.
    std::vector<std::jthread> threads;
    for (int t = 0; t < k_threads; ++t) {
      // `t` is copied because the loop changes it while the threads run; the rest is captured by
      // reference and outlives the threads.
      threads.emplace_back([&, t] {
        for (int n = 0; n < k_rounds; ++n) {
          // One batch of two rows, one single row, one read: all on the one connection.
          const bool ok = db_batch(db, {stmt("INSERT INTO hits VALUES (?, ?)", {t, n}),
                                        stmt("INSERT INTO hits VALUES (?, ?)", {t, -n})})
                              .ok() &&
                          db_execute(db, stmt("INSERT INTO hits VALUES (?, 0)", {t})).ok() &&
                          db_select(db, stmt("SELECT count(*) AS n FROM hits WHERE thread = ?", {t})).ok();
          // The calls are chained with &&, so a round stops at its first failure and adds at most
          // one to the counter.
          if (!ok) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  auto rows = db_select(db, stmt("SELECT count(*) AS n FROM hits"));
  ASSERT_TRUE(rows.ok()) << rows.error();
  // Each round writes three rows, two in the batch and one alone: 4 threads times 50 rounds times
  // 3 is 600.
  EXPECT_EQ(rows->dump(), "[{\"n\":" + std::to_string(k_threads * k_rounds * 3) + "}]");
  // The close waits for nothing and leaves the store closed for every thread.
  db.close();
  // Declared after `db`, this thread is joined before `db` is destroyed at the end of the test.
  std::jthread late{[&] { EXPECT_EQ(db_select(db, stmt("SELECT 1")).error(), "database is not open"); }};
}

}  // namespace
}  // namespace velto::db::testing
