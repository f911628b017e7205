// The store's statement commands against the bare SQLite C API doing the same
// work: a batch inserting 100,000 rows, and a select of 10,000 rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/db/commands.h"

namespace {

namespace fs = std::filesystem;
using velto::db::Db;
using velto::db::Statement;

constexpr int k_insert_rows = 100'000;
constexpr int k_select_rows = 10'000;
constexpr const char* k_schema =
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, score REAL, tags TEXT, created INTEGER)";
constexpr const char* k_insert =
    "INSERT INTO items (id, name, score, tags, created) VALUES (?1, ?2, ?3, ?4, ?5)";
// The literal 10000 must equal k_select_rows, since both select benchmarks report "wrong rows" on
// any other count. `id` is the rowid, so the ORDER BY follows the table's own order and needs no
// sort.
constexpr const char* k_select = "SELECT id, name, score, tags, created FROM items ORDER BY id LIMIT 10000";

struct BenchDir {
  fs::path path;
  BenchDir() {
    // mkdtemp overwrites the XXXXXX in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "velto-db-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~BenchDir() {
    // With an error code, a failed removal does not throw filesystem_error out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Gives one row's five values in the order of ?1 to ?5. For i = 4: 4, "command number 4", 1.0, the
// nested array ["git","status"] and 1700000000004. BareStore::insert_all binds the same values by
// hand, so a change here belongs there too.
nlohmann::json row_params(int i) {
  return nlohmann::json::array({i, "command number " + std::to_string(i), i * 0.25,
                                nlohmann::json::array({"git", "status"}), 1700000000000LL + i});
}

std::vector<Statement> insert_statements() {
  std::vector<Statement> statements;
  statements.reserve(k_insert_rows);
  for (int i = 1; i <= k_insert_rows; ++i) {
    const auto params = row_params(i);
    // The iterator pair spreads the array's five elements into five separate parameters.
    statements.push_back({k_insert, {params.begin(), params.end()}});
  }
  return statements;
}

// A store opened through db_open's path, with the items table.
struct Store {
  // Declared before `db` so that it is destroyed after it: the database goes first, then its
  // directory is removed.
  BenchDir dir;
  Db db;
  Store() {
    const velto::db::Migration schema{"bench/items", k_schema, false};
    auto opened = velto::db::open_database(db, dir.path / "velto-v2.db", {&schema, 1}, std::nullopt);
    if (!opened) throw std::runtime_error(opened.error().text());
  }
  void clear() { (void)velto::db::db_execute(db, {"DELETE FROM items", {}}); }
};

// The same file settings as the store, without any of its layers.
struct BareStore {
  BenchDir dir;
  sqlite3* db = nullptr;
  BareStore() {
    sqlite3_open_v2((dir.path / "bare.db").c_str(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, k_schema, nullptr, nullptr, nullptr);
  }
  // The destructor body runs before the members are destroyed, so the connection is closed before
  // `dir` deletes its files.
  ~BareStore() { sqlite3_close_v2(db); }
  void clear() { sqlite3_exec(db, "DELETE FROM items", nullptr, nullptr, nullptr); }
  // The rows of the benchmark, bound from plain values.
  void insert_all(bool compile_each) {
    // One transaction spans all the rows; without it each insert would commit on its own, and the
    // commits would dominate the time.
    sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    for (int i = 1; i <= k_insert_rows; ++i) {
      // The first pass always compiles, and finalizing the null statement does nothing. After
      // that, compile_each decides between one prepare for the whole run and 100,000.
      if (stmt == nullptr || compile_each) {
        sqlite3_finalize(stmt);
        sqlite3_prepare_v2(db, k_insert, -1, &stmt, nullptr);
      }
      const std::string name = "command number " + std::to_string(i);
      sqlite3_bind_int64(stmt, 1, i);
      // SQLITE_STATIC makes SQLite keep the pointer without copying, so `name` must live until the
      // step below. The next pass binds a new string before it steps again.
      sqlite3_bind_text(stmt, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_double(stmt, 3, i * 0.25);
      sqlite3_bind_text(stmt, 4, R"(["git","status"])", -1, SQLITE_STATIC);
      sqlite3_bind_int64(stmt, 5, 1700000000000LL + i);
      sqlite3_step(stmt);
      // A statement that has been stepped refuses new bindings until it is reset.
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
};

void BM_DbBatchInsert(benchmark::State& state) {
  Store store;
  const auto statements = insert_statements();
  for (auto _ : state) {
    // Every run inserts ids 1 to 100,000 again, so the old rows must go first or the primary key
    // would collide. The deletion is kept out of the timing.
    state.PauseTiming();
    store.clear();
    state.ResumeTiming();
    auto result = velto::db::db_batch(store.db, statements);
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * k_insert_rows);
}
BENCHMARK(BM_DbBatchInsert)->Unit(benchmark::kMillisecond);

void BM_BareInsert(benchmark::State& state) {
  BareStore store;
  const bool compile_each = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    store.clear();
    state.ResumeTiming();
    store.insert_all(compile_each);
  }
  state.SetItemsProcessed(state.iterations() * k_insert_rows);
  state.SetLabel(compile_each ? "compiled per row" : "compiled once");
}
// Argument 0 reuses one compiled statement, argument 1 compiles the SQL anew for each row.
BENCHMARK(BM_BareInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DbSelect(benchmark::State& state) {
  Store store;
  (void)velto::db::db_batch(store.db, insert_statements());
  const Statement select{k_select, {}};
  const bool as_text = state.range(0) != 0;
  for (auto _ : state) {
    auto rows = velto::db::db_select(store.db, select);
    if (!rows || rows->size() != k_select_rows) state.SkipWithError("wrong rows");
    // Only argument 1 serializes the rows, so the gap between the two runs is the cost of
    // producing the text.
    if (as_text) benchmark::DoNotOptimize(rows->dump());
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * k_select_rows);
  state.SetLabel(as_text ? "JSON values and their text" : "JSON values");
}
BENCHMARK(BM_DbSelect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BareSelect(benchmark::State& state) {
  BareStore store;
  store.insert_all(false);
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    // Compiled inside the timed loop, so each iteration pays for prepare, stepping and finalize.
    sqlite3_prepare_v2(store.db, k_select, -1, &stmt, nullptr);
    int rows = 0;
    // Summing the columns gives every read a used result, which DoNotOptimize then keeps alive;
    // the total itself means nothing.
    std::int64_t sink = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      sink += sqlite3_column_int64(stmt, 0);
      sink += sqlite3_column_bytes(stmt, 1);  // reads the text
      sink += static_cast<std::int64_t>(sqlite3_column_double(stmt, 2));
      sink += sqlite3_column_bytes(stmt, 3);
      sink += sqlite3_column_int64(stmt, 4);
      ++rows;
    }
    sqlite3_finalize(stmt);
    if (rows != k_select_rows) state.SkipWithError("wrong rows");
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations() * k_select_rows);
}
BENCHMARK(BM_BareSelect)->Unit(benchmark::kMillisecond);

}  // namespace
