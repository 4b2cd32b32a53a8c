#pragma once
// Database: the service's records in one SQLite file. Every statement takes
// its values as bound parameters; no text from a request is ever pasted into
// SQL.
//
// Thread-safety: one connection, guarded by `mutex_`. A Session holds that
// mutex for its lifetime, so the statements of one Session (and a
// Transaction inside it) run without any other request's statements in
// between. Sessions are short: a handler opens one, does its reads and
// writes, and drops it before it touches the network or a chunk file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/mutex.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velmarix::local_service {

// A bound parameter or a column value.
using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;

// One result row. Its values are read by the name the statement gives each
// column (the column's own name, or its AS name), so that a change to a
// statement's column list cannot shift what a reader takes. A name the
// statement does not give, or gives to two columns, is a fault in the
// statement: reading it throws std::logic_error.
struct Row {
  std::vector<Value> values;
  // The statement's column names, shared by all rows of one result.
  std::shared_ptr<const std::vector<std::string>> columns;

  // A text column; empty for null.
  const std::string& text(std::string_view column) const;
  std::optional<std::string> optional_text(std::string_view column) const;
  // An integer column; 0 for null or text.
  std::int64_t integer(std::string_view column) const;
  bool is_null(std::string_view column) const { return std::holds_alternative<std::nullptr_t>(at(column)); }

 private:
  const Value& at(std::string_view column) const;
};

// SQLite's description of a failed statement.
using DbResult = std::expected<std::vector<Row>, std::string>;

class Database;

class Session {
 public:
  // All rows of one statement.
  DbResult query(std::string_view sql, const std::vector<Value>& params = {});
  // The first row, or none.
  std::expected<std::optional<Row>, std::string> one(std::string_view sql, const std::vector<Value>& params = {});
  // Runs a statement; the number of rows it changed.
  std::expected<std::int64_t, std::string> run(std::string_view sql, const std::vector<Value>& params = {});

 private:
  friend class Database;
  explicit Session(Database& db);
  Database& db_;
  platform::MutexLock lock_;
};

// BEGIN IMMEDIATE on creation; ROLLBACK on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Session& session);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool ok() const { return begun_; }
  std::expected<void, std::string> commit();

 private:
  Session& session_;
  bool begun_ = false;
  bool done_ = false;
};

class Database {
 public:
  // Opens (creating) the file and brings its tables up to date.
  static std::expected<std::unique_ptr<Database>, std::string> open_file(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Session session() { return Session(*this); }

 private:
  friend class Session;
  Database() = default;
  DbResult execute(std::string_view sql, const std::vector<Value>& params, std::int64_t* changes) REQUIRES(mutex_);

  platform::Mutex mutex_;
  sqlite3* db_ GUARDED_BY(mutex_) = nullptr;
  // Prepared statements by their SQL text, reused across requests, like the
  // connection they belong to.
  std::unordered_map<std::string, sqlite3_stmt*> statements_ GUARDED_BY(mutex_);
};

}  // namespace velmarix::local_service
