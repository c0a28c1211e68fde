// Small helpers shared by the library tests: a temporary folder, a raw SQLite
// connection for inspecting what the library wrote, waiting for the service
// to go idle, and a hook inside the rows a connection inserts.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/library/track_search.h"
#include "tests/support/deadline.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace vek::test {

using TempDir = TempFolder;

// A plain connection of the test's own, outside the library's code.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA foreign_keys = ON");
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  sqlite3* get() const { return db_; }

  void exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message ? message : "");
    sqlite3_free(message);
  }
  // Every row's columns as texts ("NULL" for NULL).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
    while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const unsigned char* text = sqlite3_column_text(s, i);
        row.push_back(sqlite3_column_type(s, i) == SQLITE_NULL ? "NULL"
                                                               : std::string(reinterpret_cast<const char*>(text)));
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(s);
    return out;
  }
  std::string text(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() || r[0].empty() ? std::string("<none>") : r[0][0];
  }
  std::int64_t integer(const std::string& sql) { return std::stoll(text(sql)); }

 private:
  sqlite3* db_ = nullptr;
};

// Polls until the predicate holds; false when it still does not once the
// hang guard (stretched for slow builds and machines) has run out.
inline bool waitFor(const std::function<bool()>& predicate,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  return waitUntil(predicate, timeout, std::chrono::milliseconds(2));
}

// The ids the plain search statement gives on the connection, straight from
// SQLite (in the connection's open transaction, when it has one).
inline std::vector<std::int64_t> plainIds(sqlite3* database, const core::api::LibraryQuery& q) {
  const core::library::SearchStatement plain = core::library::buildSearch(q);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(database, plain.sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
  for (std::size_t i = 0; i < plain.parameters.size(); ++i) {
    sqlite3_bind_text(statement, static_cast<int>(i + 1), plain.parameters[i].data(),
                      static_cast<int>(plain.parameters[i].size()), SQLITE_TRANSIENT);
  }
  std::vector<std::int64_t> expected;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    expected.push_back(sqlite3_column_int64(statement, 0));
  }
  sqlite3_finalize(statement);
  return expected;
}

// Runs onRow(the connection) inside every row the connection inserts into
// `table`: a temporary trigger of that connection alone, so rows another
// connection writes do not call it. The connection owns the callback. False
// when SQLite refused the function or the trigger.
inline bool onEachInsertedRow(sqlite3* database, std::string_view table, std::function<void(sqlite3*)> onRow) {
  auto* callback = new std::function<void(sqlite3*)>(std::move(onRow));
  if (sqlite3_create_function_v2(
          database, "row_inserted", 0, SQLITE_UTF8, callback,
          [](sqlite3_context* context, int, sqlite3_value**) {
            (*static_cast<std::function<void(sqlite3*)>*>(sqlite3_user_data(context)))(
                sqlite3_context_db_handle(context));
          },
          nullptr, nullptr, [](void* owned) { delete static_cast<std::function<void(sqlite3*)>*>(owned); }) !=
      SQLITE_OK) {
    return false;  // SQLite has called the destructor already
  }
  const std::string trigger = "CREATE TEMP TRIGGER row_inserted AFTER INSERT ON main." + std::string(table) +
                              " BEGIN SELECT row_inserted(); END";
  return sqlite3_exec(database, trigger.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace vek::test
