// The close at exit: the journal is folded into the store file and emptied.
#include <gtest/gtest.h>

#include "src/tests/db/db_test_support.h"

namespace velto::db::testing {
namespace {

class CloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Migration schema = plain("core/001", "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)");
    ASSERT_TRUE(open_database(m_db, store(), {&schema, 1}, std::nullopt).ok());
    std::vector<Statement> rows;
    for (int i = 0; i < 200; ++i)
      rows.push_back(stmt("INSERT INTO items (name) VALUES (?)", {std::string(100, 'n')}));
    ASSERT_TRUE(db_batch(m_db, rows).ok());
  }
  fs::path store() const { return m_dir / "velto-v2.db"; }
  fs::path wal() const { return path_with_suffix(store(), "-wal"); }
  uintmax_t wal_size() const { return fs::exists(wal()) ? fs::file_size(wal()) : 0; }

  TempDir m_dir;
  LogRecorder m_log;
  Db m_db;
};

TEST_F(CloseTest, CloseCheckpointsAndLeavesNoJournal) {
  ASSERT_GT(wal_size(), 0u);  // the rows sit in the journal until the close
  m_db.close();
  EXPECT_EQ(wal_size(), 0u);
  EXPECT_TRUE(m_log.has(spdlog::level::info, "velto_lib::db", "[db] closed " + store().string()));
  EXPECT_EQ(db_select(m_db, stmt("SELECT 1")).error(), "database is not open");
  // The store file alone holds every row.
  RawDb raw{store(), SQLITE_OPEN_READONLY};
  EXPECT_EQ(raw.column("SELECT count(*) FROM items"), std::vector<std::string>{"200"});
}

TEST_F(CloseTest, JournalIsEmptiedEvenWhileAnotherConnectionKeepsIt) {
  RawDb reader{store(), SQLITE_OPEN_READONLY};
  EXPECT_EQ(reader.column("SELECT count(*) FROM items"), std::vector<std::string>{"200"});
  m_db.close();
  ASSERT_TRUE(fs::exists(wal()));  // still open by the reader, so not removed
  EXPECT_EQ(fs::file_size(wal()), 0u);
}

TEST_F(CloseTest, FailingCheckpointIsLoggedAndTheStoreClosedAnyway) {
  // A transaction that the page left open keeps the checkpoint from running.
  ASSERT_TRUE(db_execute(m_db, stmt("BEGIN")).ok());
  ASSERT_TRUE(db_execute(m_db, stmt("INSERT INTO items (name) VALUES ('pending')")).ok());
  m_db.close();
  bool warned = false;
  for (const auto& line : m_log.lines()) {
    warned |= line.level == spdlog::level::warn && line.target == "velto_lib::db" &&
              line.text.rfind("[db] checkpoint on close failed: sqlite error: ", 0) == 0;
  }
  EXPECT_TRUE(warned);
  EXPECT_TRUE(m_log.has(spdlog::level::info, "velto_lib::db", "[db] closed " + store().string()));
  EXPECT_EQ(db_select(m_db, stmt("SELECT 1")).error(), "database is not open");
}

// Nothing writes after the final checkpoint: a page that opens the store again is refused, on the same path
// or another one, and so is every statement after it.
TEST_F(CloseTest, TheClosedStoreCannotBeOpenedAgain) {
  m_db.close();
  const Migration schema = plain("core/001", "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)");
  for (const fs::path& path : {store(), m_dir / "elsewhere.db"}) {
    SCOPED_TRACE(path.string());
    auto reopened = open_database(m_db, path, {&schema, 1}, std::nullopt);
    ASSERT_FALSE(reopened.ok());
    EXPECT_EQ(reopened.error().text(), "database is not open");
    EXPECT_EQ(db_execute(m_db, stmt("INSERT INTO items (name) VALUES ('late')")).error(),
              "database is not open");
  }
  EXPECT_FALSE(fs::exists(m_dir / "elsewhere.db"));
  RawDb raw{store(), SQLITE_OPEN_READONLY};
  EXPECT_EQ(raw.column("SELECT count(*) FROM items"), std::vector<std::string>{"200"});
}

TEST(CloseWithoutStore, WritesNoLineAndStaysClosed) {
  LogRecorder log;
  Db db;
  db.close();
  db.close();
  EXPECT_EQ(log.count_db_lines(), 0u);
  TempDir dir;
  EXPECT_FALSE(open_database(db, dir / "velto-v2.db", {}, std::nullopt).ok());
  EXPECT_FALSE(fs::exists(dir / "velto-v2.db"));
}

}  // namespace
}  // namespace velto::db::testing
