#pragma once
// Database: the service's records in one SQLite file in WAL mode. Every
// statement takes its values as bound parameters; no text from a request is
// ever pasted into SQL.
//
// Two kinds of access, told apart by type:
// - A ReadSession (`session()`) reads through one of a pool of read-only
//   connections, inside one read transaction, so its statements see one
//   state of the records. Readers never wait for a writer.
// - A Transaction (`begin()`) is the only way to write: it exists only once
//   BEGIN IMMEDIATE succeeded on the one write connection, and rolls back
//   when it is dropped uncommitted. Its `run` refuses once it has ended, so
//   no statement can change the records outside a begun transaction.
// Both take Session's reads; helpers that only read take a Session&, those
// that write take a Transaction&. An error of either that comes of the
// process having run out of open files begins with kOutOfFiles, whichever
// statement met it (SQLite opens a database's files when first needed).
// What time alone changes is seen by readers and stored by writers alike:
// see TimedChanges.
//
// Thread-safety: a Database may be used from any number of threads. Each
// ReadSession and Transaction holds its connection alone (a lease from the
// Database, guarded by `mutex_`) until it is dropped, and belongs to the
// thread that made it. Sessions are short: a handler opens one, does its
// reads and writes, and drops it before it touches the network or a chunk
// file. Another writer (another process, the review command) holding the
// file's write lock holds up only `begin()`, which waits for it without
// holding the write connection, for at most the wait given at opening, and
// then answers that the database is busy. Writes handed over with
// `write_soon` run on the Database's own writer thread, started with the
// first of them and ended by the destructor once it has made them all.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "local-service/out_of_files.hpp"
#include "platform/mutex.hpp"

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

// What time alone changes in the records (the service's are in
// game_records.hpp), given when the database is opened, so that a change
// that falls due waits for no writer and needs no timer:
// - every read connection shows each of `tables` through a temporary view
//   of the same name, which SQLite finds before the stored table: its
//   `computed` columns are what the row holds once what is due is applied;
// - every transaction runs `apply`, which stores the changes, before its
//   first statement, so that what it reads is the stored row.
// Both read the time as the SQL function now_seconds() (Unix seconds from
// `clock`, called on any thread), and state what is due in the same terms.
struct TimedChanges {
  struct Table {
    std::string name;
    // Column name, and the SQL expression over the stored row (named as
    // the table) that a reader sees in its place.
    std::vector<std::pair<std::string, std::string>> computed;
  };
  std::function<std::int64_t()> clock;
  std::vector<Table> tables;
  std::vector<std::string> apply;
};

class Connection;
class Database;

// Reads over a connection the session holds.
class Session {
 public:
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // All rows of one statement.
  DbResult query(std::string_view sql, const std::vector<Value>& params = {});
  // The first row, or none.
  std::expected<std::optional<Row>, std::string> one(std::string_view sql, const std::vector<Value>& params = {});

 protected:
  // `unopened`: why there is no connection, when there is none.
  explicit Session(Connection* connection, std::string unopened = {})
      : connection_(connection), unopened_(std::move(unopened)) {}
  ~Session() = default;
  // Null once the session handed its connection back.
  Connection* connection_;
  std::string unopened_;
};

// Reads on a read-only connection of the pool, in one read transaction.
class ReadSession : public Session {
 public:
  ~ReadSession();

 private:
  friend class Database;
  ReadSession(Database& db, Connection* connection, std::string unopened = {});
  Database& db_;
};

// A write transaction that has begun: see the top of this file.
class Transaction : public Session {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  // Rolls back unless committed, and hands the write connection back.
  ~Transaction();

  // Runs a statement; the number of rows it changed. Refused once the
  // transaction was committed.
  std::expected<std::int64_t, std::string> run(std::string_view sql, const std::vector<Value>& params = {});
  // Reads stay possible after a commit (they see what it wrote) until the
  // Transaction is dropped.
  std::expected<void, std::string> commit();

 private:
  friend class Database;
  Transaction(Database& db, Connection* connection);
  Database* db_;
  bool open_ = true;
};

// Why a transaction did not begin.
struct NotBegun {
  // Another writer held the database for the whole wait: the write may be
  // tried again. Otherwise SQLite failed, as `what` says.
  bool busy = false;
  std::string what;
};

// A write made with others on the database's writer thread (see
// Database::write_soon): its statements, run in the transaction of its
// batch. It must own what it reads (it runs on another thread) and must not
// end the transaction: a commit it asks for is refused, and one that ends
// the transaction all the same (a ROLLBACK, a full disk) fails alone.
using BatchedWrite = std::function<std::expected<void, std::string>(Transaction&)>;

class Database {
 public:
  class PendingWrite;

  // How long `begin()` waits for another writer by default.
  static constexpr std::chrono::milliseconds kDefaultWriteWait{5000};

  // Opens (creating) the file and brings its tables up to date.
  static std::expected<std::unique_ptr<Database>, std::string> open_file(
      const std::filesystem::path& file, std::chrono::milliseconds write_wait = kDefaultWriteWait,
      TimedChanges timed = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Waits while every read connection is in use (reads are short); a fault
  // opening a new one shows as a fault of the session's first statement.
  ReadSession session();
  std::expected<Transaction, NotBegun> begin();
  // Hands `write` to the writer thread and returns at once, so that the
  // caller can do its own slow work (flushing a file) while it is made.
  // The writer thread makes every write handed to it meanwhile in one
  // transaction, so that many small writes at once (one per chunk upload)
  // take the write lock, the due changes and a commit once, not each.
  PendingWrite write_soon(BatchedWrite write) EXCLUDES(batch_mutex_);

 private:
  friend class ReadSession;
  friend class Transaction;
  Database(std::filesystem::path file, std::chrono::milliseconds write_wait, TimedChanges timed);
  // The write connection once no other Transaction of this Database holds
  // it, or null when `deadline` came first.
  Connection* lease_writer(std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex_);
  void give_back_writer() EXCLUDES(mutex_);
  void give_back_reader(Connection* connection) EXCLUDES(mutex_);
  struct BatchedCall;
  using Outcome = std::expected<void, NotBegun>;
  void write_batches() EXCLUDES(batch_mutex_);
  // Makes the writes together: the outcome of each.
  std::vector<Outcome> write_batch(const std::vector<const BatchedWrite*>& writes);
  // One transaction over the writes not yet decided, in order: decides each
  // one it made, and a write that ended the transaction. True when it
  // decided them all; false when a write ended the transaction, which took
  // the others' statements with it, so that they are to be made again.
  bool write_in_one_transaction(const std::vector<const BatchedWrite*>& writes,
                                std::vector<std::optional<Outcome>>& outcomes);

  const std::filesystem::path file_;
  const std::chrono::milliseconds write_wait_;
  const TimedChanges timed_;
  // The views of `timed_.tables`, made once the tables are up to date and
  // before any read connection opens.
  std::string read_views_;
  // Opened before any lease and closed after the last; its lease is
  // `writer_leased_`.
  std::unique_ptr<Connection> writer_;

  platform::Mutex mutex_;
  platform::CondVar returned_;
  bool writer_leased_ GUARDED_BY(mutex_) = false;
  // Every read connection opened so far, and those not leased.
  std::vector<std::unique_ptr<Connection>> readers_ GUARDED_BY(mutex_);
  std::vector<Connection*> idle_readers_ GUARDED_BY(mutex_);
  // Read connections being opened, which count toward the most there may be.
  std::size_t opening_ GUARDED_BY(mutex_) = 0;

  // write_soon: the writes not yet taken by the writer thread, which starts
  // with the first of them and is stopped by the destructor.
  platform::Mutex batch_mutex_;
  platform::CondVar batch_changed_;
  std::vector<std::shared_ptr<BatchedCall>> batch_waiting_ GUARDED_BY(batch_mutex_);
  bool batch_stopping_ GUARDED_BY(batch_mutex_) = false;
  std::thread batch_writer_ GUARDED_BY(batch_mutex_);
};

// A write handed to the writer thread. Its outcome is a failure that is not
// `busy`, with the message the write gave, when it failed (its statements
// alone are taken back), and the failure of the whole transaction when that did
// not begin or commit. A write that ended the transaction fails with its own
// message; the others of its batch are made again in a new one. Dropping it
// waits for the outcome; it must not outlive its Database.
class Database::PendingWrite {
 public:
  PendingWrite(PendingWrite&& other) noexcept : db_(std::exchange(other.db_, nullptr)), call_(std::move(other.call_)) {}
  PendingWrite& operator=(PendingWrite&&) = delete;
  ~PendingWrite();

  // Waits until the write's transaction has committed or failed.
  std::expected<void, NotBegun> wait();

 private:
  friend class Database;
  PendingWrite(Database& db, std::shared_ptr<BatchedCall> call) : db_(&db), call_(std::move(call)) {}
  Database* db_;
  std::shared_ptr<BatchedCall> call_;
};

}  // namespace velmarix::local_service
