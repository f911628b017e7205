// Helpers of the store's tests: a scratch directory, a log recorder, raw SQLite
// access beside the store, and short ways to call the commands.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "host/base/log.h"
#include "src/db/commands.h"

namespace velto::db::testing {

namespace fs = std::filesystem;

// Gives the store's tests a private directory, a memory of what was logged, and a second way into
// the same files that bypasses the code under test. Tests open a `Db` inside a `TempDir`, call the
// commands with statements built by `stmt`, then compare the outcome with the recorded lines and
// with what `RawDb` reads from the file. The directory has to outlive whatever has files open in
// it, so it is declared first.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velto-db-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Removing a tree needs owner rights on its directory, so they are added back first. Both
    // calls take an error code, which keeps this destructor from throwing.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  fs::path operator/(std::string_view name) const { return path / name; }
};

// Records every log line of the velto_lib::db targets.
class LogRecorder {
 public:
  struct Line {
    std::string target;
    spdlog::level::level_enum level;
    std::string text;
  };

  LogRecorder() : m_sink{std::make_shared<Sink>()} { base::log::add_sink(m_sink); }
  // Nothing here takes the sink back out of the log, which may go on holding it. Stopping it drops
  // its lines and makes it ignore later ones, so it can outlive the recorder.
  ~LogRecorder() { m_sink->stop(); }

  std::vector<Line> lines() const { return m_sink->lines(); }
  bool has(spdlog::level::level_enum level, std::string_view target, std::string_view text) const {
    for (const auto& line : lines()) {
      if (line.level == level && line.target == target && line.text == text) return true;
    }
    return false;
  }
  size_t count_db_lines() const {
    size_t n = 0;
    // `rfind` at position 0 is a test for a prefix, so velto_lib::db::commands and
    // velto_lib::db::migrations are counted too.
    for (const auto& line : lines()) n += line.target.rfind("velto_lib::db", 0) == 0;
    return n;
  }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<Line> lines() {
      std::scoped_lock lock{mutex_};
      return m_lines;
    }
    void stop() {
      std::scoped_lock lock{mutex_};
      m_stopped = true;
      m_lines.clear();
    }

   protected:
    // spdlog's base_sink calls this with `mutex_` already held. Locking it again here would
    // deadlock, whereas `lines` and `stop` are called from outside and must lock.
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (m_stopped) return;
      // The name and the text are views into a buffer that is only valid during the call, so both
      // are copied by their length.
      m_lines.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                         std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

   private:
    std::vector<Line> m_lines;
    bool m_stopped = false;
  };
  std::shared_ptr<Sink> m_sink;
};

// A raw connection beside the store, for making and inspecting files.
class RawDb {
 public:
  explicit RawDb(const fs::path& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr), SQLITE_OK);
  }
  ~RawDb() { sqlite3_close_v2(m_db); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
  }
  // Column 0 of every row as text ("NULL" for null).
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
    // After a failed prepare `stmt` is still null: the failure is recorded, the loop is skipped
    // and the list comes back empty.
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      // The text belongs to the statement and is valid only until the next step, so it is copied
      // at once.
      out.emplace_back(text == nullptr ? "NULL" : text);
    }
    sqlite3_finalize(stmt);
    return out;
  }
  sqlite3* get() const { return m_db; }

 private:
  sqlite3* m_db = nullptr;
};

inline Migration plain(std::string id, std::string sql) {
  return {std::move(id), std::move(sql), false};
}
inline Migration legacy(std::string id, std::string sql) {
  return {std::move(id), std::move(sql), true};
}

inline Statement stmt(std::string sql, nlohmann::json params = nlohmann::json::array()) {
  return {std::move(sql), {params.begin(), params.end()}};
}

inline std::vector<std::string> file_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so names are sorted to allow comparison with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace velto::db::testing
