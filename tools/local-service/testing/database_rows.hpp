#pragma once
// Reads of the local service's database for tests that check what it stored,
// and single changes for tests that set up a state.
// The service may keep running meanwhile: its journal allows readers, and a
// busy database is waited for rather than failed.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmarix::local_service::testing {

// Runs `sql` once (parameters bound as text in order) and hands each row's
// statement to `row`. Opening, preparing or stepping that fails is a test
// failure.
template <class Row>
void database_statement(const std::filesystem::path& db_file, const std::string& sql,
                        const std::vector<std::string>& params, int open_flags, Row row) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_file.c_str(), &db, open_flags, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << db_file;
    sqlite3_close(db);
    return;
  }
  sqlite3_busy_timeout(db, 60000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    for (std::size_t i = 0; i < params.size(); ++i) {
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// Rows of `sql` (parameters bound as text in order), each column as text
// ("" for NULL). A statement the database refuses is a test failure.
inline std::vector<std::vector<std::string>> database_rows(const std::filesystem::path& db_file, const std::string& sql,
                                                           const std::vector<std::string>& params = {}) {
  std::vector<std::vector<std::string>> rows;
  database_statement(db_file, sql, params, SQLITE_OPEN_READONLY, [&](sqlite3_stmt* stmt) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      auto text = sqlite3_column_text(stmt, c);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    rows.push_back(std::move(row));
  });
  return rows;
}

// Runs one statement that changes the database (parameters bound as text),
// for tests that put an account or a studio into a state no request makes.
// Requests after it see the change: every handler reads afresh.
inline void database_run(const std::filesystem::path& db_file, const std::string& sql,
                         const std::vector<std::string>& params = {}) {
  database_statement(db_file, sql, params, SQLITE_OPEN_READWRITE, [](sqlite3_stmt*) {});
}

}  // namespace velmarix::local_service::testing
