#include "local-service/database.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

#include <sqlite3.h>

namespace velmarix::local_service {
namespace {

// Version 1 of the schema. Times are Unix seconds; ids are UUID texts;
// tokens and codes are kept only as their SHA-256, so a copy of the database
// signs nobody in.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, display_name TEXT, roles TEXT NOT NULL,
  locale TEXT, analytics INTEGER NOT NULL DEFAULT 0, ads INTEGER NOT NULL DEFAULT 0,
  diagnostics INTEGER NOT NULL DEFAULT 0, seed INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS studios (
  id TEXT PRIMARY KEY, slug TEXT NOT NULL UNIQUE, name TEXT NOT NULL, publish_access TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS studio_members (
  studio_id TEXT NOT NULL REFERENCES studios(id), user_id TEXT NOT NULL REFERENCES users(id),
  role TEXT NOT NULL, PRIMARY KEY (studio_id, user_id));
CREATE TABLE IF NOT EXISTS games (
  id TEXT PRIMARY KEY, slug TEXT NOT NULL UNIQUE, title TEXT NOT NULL, studio_id TEXT NOT NULL REFERENCES studios(id),
  status TEXT NOT NULL, short_description TEXT NOT NULL, description TEXT NOT NULL, genre TEXT NOT NULL,
  cover_svg TEXT, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS builds (
  id TEXT PRIMARY KEY, game_id TEXT NOT NULL REFERENCES games(id), platform TEXT NOT NULL, version TEXT NOT NULL,
  manifest TEXT NOT NULL, manifest_id TEXT NOT NULL, signature TEXT, key_id TEXT, status TEXT NOT NULL,
  channel TEXT NOT NULL, install_size INTEGER NOT NULL, download_size INTEGER NOT NULL,
  created_by TEXT, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS build_chunks (
  build_id TEXT NOT NULL REFERENCES builds(id), hash TEXT NOT NULL, size INTEGER NOT NULL,
  stored_size INTEGER NOT NULL, PRIMARY KEY (build_id, hash));
CREATE TABLE IF NOT EXISTS channels (
  game_id TEXT NOT NULL REFERENCES games(id), channel TEXT NOT NULL, platform TEXT NOT NULL,
  build_id TEXT NOT NULL REFERENCES builds(id), promoted_at INTEGER NOT NULL,
  PRIMARY KEY (game_id, channel, platform));
CREATE TABLE IF NOT EXISTS auth_sessions (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), install_id TEXT, client TEXT,
  revoked INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS access_tokens (
  token_hash TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES auth_sessions(id), expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  token_hash TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES auth_sessions(id),
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS auth_codes (
  code_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), code_challenge TEXT NOT NULL,
  redirect_uri TEXT NOT NULL, install_id TEXT, client TEXT, expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS events (
  id TEXT PRIMARY KEY, user_id TEXT, name TEXT NOT NULL, game_id TEXT, body TEXT NOT NULL,
  received_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS play_sessions (
  id TEXT PRIMARY KEY, user_id TEXT, game_id TEXT, build_id TEXT, started_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL, heartbeats INTEGER NOT NULL DEFAULT 0, ended_at INTEGER);
CREATE TABLE IF NOT EXISTS notifications (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), kind TEXT NOT NULL, title TEXT NOT NULL,
  body TEXT NOT NULL, action TEXT, data TEXT NOT NULL, read_at INTEGER, created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS build_chunks_hash ON build_chunks(hash);
CREATE INDEX IF NOT EXISTS notifications_user ON notifications(user_id, created_at);
)sql";

// Version 2: the records of the web interface's screens. New tables, and
// columns added to the version-1 tables of a data folder made before them
// (ALTER TABLE runs only while user_version is below 2, so each column is
// added once). JSON texts hold the small nested records (modes, recipe,
// links) that no query looks inside.
constexpr std::string_view kSchemaV2Tables = R"sql(
CREATE TABLE IF NOT EXISTS tools (
  id TEXT PRIMARY KEY, slug TEXT NOT NULL UNIQUE, name TEXT NOT NULL, vendor TEXT, category TEXT,
  proposed INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS media (
  id TEXT PRIMARY KEY, game_id TEXT NOT NULL REFERENCES games(id), kind TEXT NOT NULL, content_type TEXT NOT NULL,
  size INTEGER NOT NULL, position INTEGER NOT NULL, ready INTEGER NOT NULL DEFAULT 0, url TEXT,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS library (
  user_id TEXT NOT NULL REFERENCES users(id), game_id TEXT NOT NULL REFERENCES games(id), acquisition TEXT NOT NULL,
  acquired_at INTEGER NOT NULL, playtime_seconds INTEGER NOT NULL DEFAULT 0, last_played_at INTEGER,
  PRIMARY KEY (user_id, game_id));
CREATE TABLE IF NOT EXISTS wishlist (
  user_id TEXT NOT NULL REFERENCES users(id), game_id TEXT NOT NULL REFERENCES games(id), added_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, game_id));
CREATE TABLE IF NOT EXISTS purchases (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), game_id TEXT REFERENCES games(id),
  status TEXT NOT NULL, provider TEXT NOT NULL, gross_cents INTEGER NOT NULL, vat_cents INTEGER NOT NULL,
  platform_fee_cents INTEGER NOT NULL, idempotency_key TEXT, created_at INTEGER NOT NULL, paid_at INTEGER,
  UNIQUE (user_id, idempotency_key));
CREATE TABLE IF NOT EXISTS reports (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), game_id TEXT NOT NULL REFERENCES games(id),
  reason TEXT NOT NULL, text TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS follows (
  studio_id TEXT NOT NULL REFERENCES studios(id), user_id TEXT NOT NULL REFERENCES users(id),
  created_at INTEGER NOT NULL, PRIMARY KEY (studio_id, user_id));
CREATE TABLE IF NOT EXISTS pro_requests (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), kind TEXT NOT NULL, status TEXT NOT NULL,
  organization TEXT NOT NULL, website TEXT, message TEXT, note TEXT, created_at INTEGER NOT NULL,
  decided_at INTEGER, decided_by TEXT);
CREATE TABLE IF NOT EXISTS charter_acceptances (
  id TEXT PRIMARY KEY, game_id TEXT NOT NULL REFERENCES games(id), user_id TEXT NOT NULL REFERENCES users(id),
  version TEXT NOT NULL, build_id TEXT, via TEXT NOT NULL, accepted_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS submissions (
  id TEXT PRIMARY KEY, game_id TEXT NOT NULL REFERENCES games(id), submitted_by TEXT NOT NULL,
  submitted_at INTEGER NOT NULL, review_started_at INTEGER, recipe_snapshot TEXT NOT NULL, build_id TEXT,
  closed_at INTEGER);
CREATE TABLE IF NOT EXISTS decisions (
  id TEXT PRIMARY KEY, game_id TEXT NOT NULL REFERENCES games(id), submission_id TEXT,
  curator_id TEXT NOT NULL REFERENCES users(id), outcome TEXT NOT NULL, reason TEXT NOT NULL, velmarix_no INTEGER,
  release_at INTEGER, decided_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS publish_tokens (
  id TEXT PRIMARY KEY, game_id TEXT NOT NULL REFERENCES games(id), name TEXT NOT NULL, channel TEXT NOT NULL,
  prefix TEXT NOT NULL, token_hash TEXT NOT NULL UNIQUE, created_by TEXT NOT NULL, created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL, revoked_at INTEGER, last_used_at INTEGER);
CREATE TABLE IF NOT EXISTS campaigns (
  id TEXT PRIMARY KEY, game_id TEXT NOT NULL REFERENCES games(id), name TEXT NOT NULL, channel TEXT NOT NULL,
  sample INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, archived_at INTEGER);
CREATE TABLE IF NOT EXISTS campaign_links (
  id TEXT PRIMARY KEY, campaign_id TEXT NOT NULL REFERENCES campaigns(id), code TEXT NOT NULL UNIQUE,
  label TEXT NOT NULL, utm_source TEXT, utm_medium TEXT, utm_content TEXT, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS campaign_spend (
  link_id TEXT NOT NULL REFERENCES campaign_links(id), day TEXT NOT NULL, spend_cents INTEGER NOT NULL,
  impressions INTEGER, platform_clicks INTEGER, PRIMARY KEY (link_id, day));
CREATE TABLE IF NOT EXISTS touches (
  id TEXT PRIMARY KEY, link_id TEXT NOT NULL REFERENCES campaign_links(id), game_id TEXT NOT NULL,
  click_ids TEXT NOT NULL, referrer_host TEXT, ua_family TEXT, ads INTEGER, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS claims (
  code TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), game_id TEXT NOT NULL REFERENCES games(id),
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS installs (
  install_id TEXT NOT NULL, game_id TEXT NOT NULL, channel TEXT NOT NULL, user_id TEXT, build_id TEXT,
  state TEXT NOT NULL, installed_at INTEGER, last_seen_at INTEGER NOT NULL,
  PRIMARY KEY (install_id, game_id, channel));
CREATE TABLE IF NOT EXISTS clients (
  install_id TEXT PRIMARY KEY, user_id TEXT, client_version TEXT, os TEXT, arch TEXT,
  first_seen_at INTEGER NOT NULL, last_seen_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS chunk_owners (
  hash TEXT NOT NULL, studio_id TEXT NOT NULL REFERENCES studios(id), PRIMARY KEY (hash, studio_id));
CREATE TABLE IF NOT EXISTS build_reviews (
  build_id TEXT PRIMARY KEY REFERENCES builds(id), channel TEXT NOT NULL, requested_by TEXT NOT NULL,
  requested_at INTEGER NOT NULL, outcome TEXT, decided_at INTEGER);
CREATE INDEX IF NOT EXISTS library_game ON library(game_id);
CREATE INDEX IF NOT EXISTS decisions_game ON decisions(game_id, decided_at);
CREATE INDEX IF NOT EXISTS events_received ON events(received_at, id);
CREATE INDEX IF NOT EXISTS play_sessions_game ON play_sessions(game_id, started_at);
)sql";

constexpr std::string_view kSchemaV2Columns = R"sql(
ALTER TABLE users ADD COLUMN password_hash TEXT;
ALTER TABLE users ADD COLUMN last_active_at INTEGER;
ALTER TABLE users ADD COLUMN consent_updated_at INTEGER;
ALTER TABLE auth_sessions ADD COLUMN step_up_at INTEGER;
ALTER TABLE auth_sessions ADD COLUMN step_up_failures INTEGER NOT NULL DEFAULT 0;
ALTER TABLE auth_sessions ADD COLUMN step_up_window INTEGER NOT NULL DEFAULT 0;
ALTER TABLE studios ADD COLUMN kind TEXT NOT NULL DEFAULT 'studio';
ALTER TABLE studios ADD COLUMN tagline TEXT;
ALTER TABLE studios ADD COLUMN about TEXT;
ALTER TABLE studios ADD COLUMN links TEXT NOT NULL DEFAULT '[]';
ALTER TABLE studios ADD COLUMN videos TEXT NOT NULL DEFAULT '[]';
ALTER TABLE studios ADD COLUMN identity_status TEXT NOT NULL DEFAULT 'simulated';
ALTER TABLE studios ADD COLUMN access_requested_at INTEGER;
ALTER TABLE studios ADD COLUMN access_decided_at INTEGER;
ALTER TABLE studios ADD COLUMN access_reason TEXT;
ALTER TABLE studio_members ADD COLUMN since INTEGER NOT NULL DEFAULT 0;
ALTER TABLE games ADD COLUMN session_minutes INTEGER NOT NULL DEFAULT 30;
ALTER TABLE games ADD COLUMN modes TEXT NOT NULL DEFAULT '["solo"]';
ALTER TABLE games ADD COLUMN price_cents INTEGER NOT NULL DEFAULT 0;
ALTER TABLE games ADD COLUMN content_rating TEXT NOT NULL DEFAULT '{"descriptors":[]}';
ALTER TABLE games ADD COLUMN velmarix_no INTEGER;
ALTER TABLE games ADD COLUMN batch_no INTEGER;
ALTER TABLE games ADD COLUMN release_at INTEGER;
ALTER TABLE games ADD COLUMN released_at INTEGER;
ALTER TABLE games ADD COLUMN palette TEXT;
ALTER TABLE games ADD COLUMN recipe TEXT NOT NULL DEFAULT '{"entries":[]}';
ALTER TABLE play_sessions ADD COLUMN consented INTEGER NOT NULL DEFAULT 0;
ALTER TABLE play_sessions ADD COLUMN end_reason TEXT;
ALTER TABLE play_sessions ADD COLUMN install_id TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS games_velmarix_no ON games(velmarix_no);
PRAGMA user_version = 2;
)sql";

// Version 3: an account's second sign-in factor ("none" until it sets one
// up), which publishing on Stable asks a recent confirmation of, and its
// count of password confirmations, kept with the account rather than with
// one sign-in.
constexpr std::string_view kSchemaV3Columns = R"sql(
ALTER TABLE users ADD COLUMN strong_auth TEXT NOT NULL DEFAULT 'none';
ALTER TABLE users ADD COLUMN step_up_failures INTEGER NOT NULL DEFAULT 0;
ALTER TABLE users ADD COLUMN step_up_window INTEGER NOT NULL DEFAULT 0;
PRAGMA user_version = 3;
)sql";

// Version 4: a stored chunk counts as present for a studio only once the
// studio uploaded it (or a build of its games was made of it), so that naming
// another studio's chunk hashes gets nobody their content. The chunks of
// the builds a folder holds already are its games' studios'.
constexpr std::string_view kSchemaV4 = R"sql(
INSERT OR IGNORE INTO chunk_owners (hash, studio_id)
  SELECT DISTINCT build_chunks.hash, games.studio_id FROM build_chunks
  JOIN builds ON builds.id = build_chunks.build_id JOIN games ON games.id = builds.game_id
  WHERE builds.status = 'ready';
PRAGMA user_version = 4;
)sql";

// Version 5: a build's manifest (up to 8 MiB of text) in a table of its
// own. Stored in the build's row, it made every statement that read a
// column after it (the build's status, who declared it) walk the text's
// overflow pages, on every chunk upload; now only the routes that serve or
// sign the manifest read it.
constexpr std::string_view kSchemaV5 = R"sql(
CREATE TABLE build_manifests (build_id TEXT PRIMARY KEY REFERENCES builds(id), manifest TEXT NOT NULL);
INSERT INTO build_manifests (build_id, manifest) SELECT id, manifest FROM builds;
ALTER TABLE builds DROP COLUMN manifest;
PRAGMA user_version = 5;
)sql";

// What the changes that time alone makes (game_records.hpp) look for: every
// transaction asks for the few games and builds that wait, so it must not
// walk every row under the write lock. Made at every open, once the tables
// are up to date, so a data folder of any version has them.
constexpr std::string_view kDueIndexes = R"sql(
CREATE INDEX IF NOT EXISTS games_accepted ON games(release_at) WHERE status = 'accepted';
CREATE INDEX IF NOT EXISTS builds_uploading ON builds(created_at) WHERE status = 'uploading';
)sql";

// How many read connections a Database opens at most: a read keeps a
// processor busy while it runs, and each connection holds a page cache of
// its own, so a couple per processor is plenty.
constexpr std::size_t kMaxReaders = 16;
// While another writer holds the file, begin() tries again after this long,
// doubling up to kLongestPause.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{50};

// When a chunk of an uploading build last arrived: an upload is abandoned
// after a day without one (game_records.hpp). Made at every open, so a data
// folder of any version has it.
constexpr std::string_view kUploadProgress = R"sql(
CREATE TABLE IF NOT EXISTS upload_progress (
  build_id TEXT PRIMARY KEY REFERENCES builds(id), chunk_at INTEGER NOT NULL);
)sql";

// now_seconds(): the Unix time of the clock given as the function's data.
void now_seconds(sqlite3_context* context, int, sqlite3_value**) {
  const auto* clock = static_cast<const std::function<std::int64_t()>*>(sqlite3_user_data(context));
  sqlite3_result_int64(context, (*clock)());
}

}  // namespace

// One SQLite connection and its prepared statements, reused across requests
// like the connection they belong to. Used by one thread at a time: whoever
// holds its lease.
class Connection {
 public:
  // `clock` (may be empty) outlives the connection; `read_views` are made
  // on a read connection.
  static std::expected<std::unique_ptr<Connection>, std::string> open(const std::filesystem::path& file, bool read_only,
                                                                      std::chrono::milliseconds wait,
                                                                      const std::function<std::int64_t()>& clock,
                                                                      const std::string& read_views) {
    std::unique_ptr<Connection> c(new Connection());
    // Each connection serves one thread at a time, so SQLite need not lock it.
    int rc = sqlite3_open_v2(file.c_str(), &c->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string why = c->db_ ? sqlite3_errmsg(c->db_) : sqlite3_errstr(rc);
      return std::unexpected(c->failure("cannot open " + file.string() + ": " + why));
    }
    // A reader waits for the brief locks of a checkpoint or a recovery. The
    // writer does not wait inside SQLite: begin() waits for another writer
    // itself, without holding the connection.
    c->set_busy_wait(read_only ? wait : std::chrono::milliseconds(0));
    if (!read_only) sqlite3_commit_hook(c->db_, refuse_when_asked, c.get());
    if (clock && sqlite3_create_function_v2(c->db_, "now_seconds", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS,
                                            const_cast<std::function<std::int64_t()>*>(&clock), now_seconds, nullptr,
                                            nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected("cannot add now_seconds(): " + c->last_error());
    }
    if (read_only) {
      // The views live in the connection's own temporary schema: made
      // before it turns read-only, and seen by nobody else.
      if (!read_views.empty()) {
        if (auto r = c->exec(read_views); !r) return std::unexpected(r.error());
      }
      if (auto r = c->exec("PRAGMA query_only = ON"); !r) return std::unexpected(r.error());
    }
    return c;
  }

  ~Connection() {
    for (auto& [text, stmt] : statements_) sqlite3_finalize(stmt);
    if (db_) sqlite3_close_v2(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Statements without parameters or rows (a PRAGMA, BEGIN, the schema).
  std::expected<void, std::string> exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return {};
    std::string why = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return std::unexpected(failure(std::move(why)));
  }
  void set_busy_wait(std::chrono::milliseconds wait) { sqlite3_busy_timeout(db_, static_cast<int>(wait.count())); }
  // SQLite's result code of a statement without rows.
  int exec_code(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  std::string last_error() const { return sqlite3_errmsg(db_); }
  // The error `why` of the call that failed last; one that failed because
  // the process has run out of open files says so first, for the service to
  // answer busy, not failed. SQLite opens a database's files when first
  // needed (a reader's write-ahead log when its first statement, or its
  // views, read the file), so any statement may be the one. The error
  // number stays from an earlier failure: it counts only for a failure to
  // open or to read and write.
  std::string failure(std::string why) const {
    if (!db_) return why;
    const int code = sqlite3_extended_errcode(db_) & 0xff;
    const int error = sqlite3_system_errno(db_);
    if ((code == SQLITE_CANTOPEN || code == SQLITE_IOERR) && (error == EMFILE || error == ENFILE)) {
      return std::string(kOutOfFiles) + ": " + why;
    }
    return why;
  }
  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  // While set, a COMMIT fails and rolls the transaction back instead.
  void refuse_commits(bool refuse) { refusing_commits_ = refuse; }

  DbResult execute(std::string_view sql, const std::vector<Value>& params, std::int64_t* changes);

 private:
  Connection() = default;
  static int refuse_when_asked(void* connection) { return static_cast<Connection*>(connection)->refusing_commits_; }

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  bool refusing_commits_ = false;
};

const Value& Row::at(std::string_view column) const {
  const Value* found = nullptr;
  for (std::size_t i = 0; columns && i < columns->size() && i < values.size(); ++i) {
    if ((*columns)[i] != column) continue;
    if (found) throw std::logic_error("the statement has two columns named " + std::string(column));
    found = &values[i];
  }
  if (!found) throw std::logic_error("the statement has no column named " + std::string(column));
  return *found;
}

const std::string& Row::text(std::string_view column) const {
  static const std::string empty;
  const auto* s = std::get_if<std::string>(&at(column));
  return s ? *s : empty;
}

std::optional<std::string> Row::optional_text(std::string_view column) const {
  const auto* s = std::get_if<std::string>(&at(column));
  if (!s) return std::nullopt;
  return *s;
}

std::int64_t Row::integer(std::string_view column) const {
  const auto* n = std::get_if<std::int64_t>(&at(column));
  return n ? *n : 0;
}

DbResult Session::query(std::string_view sql, const std::vector<Value>& params) {
  if (!connection_) {
    return std::unexpected(unopened_.empty() ? std::string("the database session has no connection") : unopened_);
  }
  return connection_->execute(sql, params, nullptr);
}

std::expected<std::optional<Row>, std::string> Session::one(std::string_view sql, const std::vector<Value>& params) {
  auto rows = query(sql, params);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(rows->front()));
}

// A deferred BEGIN takes no lock until the first read, which then fixes
// the state that every statement of the session reads. Should BEGIN fail,
// each statement reads on its own.
ReadSession::ReadSession(Database& db, Connection* connection, std::string unopened)
    : Session(connection, std::move(unopened)), db_(db) {
  if (connection_) (void)connection_->exec("BEGIN");
}

ReadSession::~ReadSession() {
  if (!connection_) return;
  if (connection_->in_transaction()) (void)connection_->exec("COMMIT");
  db_.give_back_reader(connection_);
}

Transaction::Transaction(Database& db, Connection* connection) : Session(connection), db_(&db) {}

Transaction::Transaction(Transaction&& other) noexcept
    : Session(std::exchange(other.connection_, nullptr)), db_(std::exchange(other.db_, nullptr)), open_(other.open_) {}

Transaction::~Transaction() {
  if (!db_) return;
  if (connection_->in_transaction()) (void)connection_->exec("ROLLBACK");
  db_->give_back_writer();
}

std::expected<std::int64_t, std::string> Transaction::run(std::string_view sql, const std::vector<Value>& params) {
  if (!open_ || !connection_) return std::unexpected(std::string("the transaction has ended"));
  std::int64_t changes = 0;
  auto rows = connection_->execute(sql, params, &changes);
  if (!rows) return std::unexpected(rows.error());
  return changes;
}

std::expected<void, std::string> Transaction::commit() {
  if (!open_ || !connection_) return std::unexpected(std::string("the transaction has ended"));
  if (auto r = connection_->exec("COMMIT"); !r) return r;
  open_ = false;
  return {};
}

Database::Database(std::filesystem::path file, std::chrono::milliseconds write_wait, TimedChanges timed)
    : file_(std::move(file)), write_wait_(write_wait), timed_(std::move(timed)) {}

std::expected<std::unique_ptr<Database>, std::string> Database::open_file(const std::filesystem::path& file,
                                                                          std::chrono::milliseconds write_wait,
                                                                          TimedChanges timed) {
  std::unique_ptr<Database> db(new Database(file, write_wait, std::move(timed)));
  auto writer = Connection::open(file, false, write_wait, db->timed_.clock, {});
  if (!writer) return std::unexpected(writer.error());
  db->writer_ = std::move(*writer);
  Connection& c = *db->writer_;
  // WAL keeps every committed transaction across a crash of this process
  // and lets the read connections read while the writer writes; foreign
  // keys keep the records consistent. Nobody else holds the write connection
  // yet, so setting up may wait inside SQLite for another writer.
  c.set_busy_wait(write_wait);
  std::string setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;";
  setup += kSchema;
  setup += kSchemaV2Tables;
  setup += kUploadProgress;
  if (auto r = c.exec(setup); !r) return std::unexpected("cannot prepare " + file.string() + ": " + r.error());
  auto version = c.execute("PRAGMA user_version", {}, nullptr);
  if (!version) return std::unexpected("cannot read the schema version of " + file.string() + ": " + version.error());
  const std::int64_t found = version->empty() ? 0 : version->front().integer("user_version");
  if (found < 5) {
    // One transaction: a crash in the middle leaves the older version whole,
    // and the next start upgrades again from the beginning.
    std::string upgrade = "BEGIN IMMEDIATE;";
    if (found < 2) upgrade += kSchemaV2Columns;
    if (found < 3) upgrade += kSchemaV3Columns;
    if (found < 4) upgrade += kSchemaV4;
    upgrade += kSchemaV5;
    upgrade += "COMMIT;";
    if (auto r = c.exec(upgrade); !r) {
      if (c.in_transaction()) (void)c.exec("ROLLBACK");
      return std::unexpected("cannot upgrade " + file.string() + ": " + r.error());
    }
  }
  if (auto r = c.exec(std::string(kDueIndexes)); !r)
    return std::unexpected("cannot prepare " + file.string() + ": " + r.error());
  c.set_busy_wait(std::chrono::milliseconds(0));
  // Each view lists the table's columns as they are now, the computed ones
  // in their own place; `rowid` too, which some readers order by.
  for (const auto& table : db->timed_.tables) {
    auto columns = c.execute("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table.name}, nullptr);
    if (!columns || columns->empty()) {
      return std::unexpected("cannot read the columns of " + table.name + (columns ? "" : ": " + columns.error()));
    }
    std::string view = "CREATE TEMP VIEW " + table.name + " AS SELECT rowid AS rowid";
    for (const Row& r : *columns) {
      const std::string& name = r.text("name");
      auto computed = std::find_if(table.computed.begin(), table.computed.end(),
                                   [&](const auto& column) { return column.first == name; });
      view += ", " + (computed == table.computed.end() ? name : "(" + computed->second + ") AS " + name);
    }
    db->read_views_ += view + " FROM main." + table.name + " AS " + table.name + ";\n";
  }
  return db;
}

Database::~Database() {
  std::thread writer;
  {
    platform::MutexLock lock(batch_mutex_);
    batch_stopping_ = true;
    writer = std::move(batch_writer_);
  }
  // The writer thread makes what was handed to it before it ends.
  batch_changed_.notify_all();
  if (writer.joinable()) writer.join();
}

ReadSession Database::session() {
  {
    platform::MutexLock lock(mutex_);
    returned_.wait(mutex_, [this]() REQUIRES(mutex_) {
      return !idle_readers_.empty() || readers_.size() + opening_ < kMaxReaders;
    });
    if (!idle_readers_.empty()) {
      Connection* leased = idle_readers_.back();
      idle_readers_.pop_back();
      lock.unlock();
      return ReadSession(*this, leased);
    }
    ++opening_;
  }
  // Opening reads the file's header: done without the lock.
  auto made = Connection::open(file_, true, write_wait_, timed_.clock, read_views_);
  Connection* opened = nullptr;
  std::string unopened = made ? std::string() : made.error();
  {
    platform::MutexLock lock(mutex_);
    --opening_;
    if (made) {
      readers_.push_back(std::move(*made));
      opened = readers_.back().get();
    } else {
      returned_.notify_all();
    }
  }
  return ReadSession(*this, opened, std::move(unopened));
}

void Database::give_back_reader(Connection* connection) {
  platform::MutexLock lock(mutex_);
  idle_readers_.push_back(connection);
  returned_.notify_all();
}

Connection* Database::lease_writer(std::chrono::steady_clock::time_point deadline) {
  platform::MutexLock lock(mutex_);
  const bool free = returned_.wait_for(mutex_, deadline - std::chrono::steady_clock::now(),
                                       [this]() REQUIRES(mutex_) { return !writer_leased_; });
  if (!free) return nullptr;
  writer_leased_ = true;
  return writer_.get();
}

void Database::give_back_writer() {
  platform::MutexLock lock(mutex_);
  writer_leased_ = false;
  returned_.notify_all();
}

std::expected<Transaction, NotBegun> Database::begin() {
  const auto deadline = std::chrono::steady_clock::now() + write_wait_;
  const NotBegun busy{true, "another writer held the database for " + std::to_string(write_wait_.count()) + " ms"};
  for (auto pause = kFirstPause;; pause = std::min(pause * 2, kLongestPause)) {
    Connection* c = lease_writer(deadline);
    if (!c) return std::unexpected(busy);
    const int rc = c->exec_code("BEGIN IMMEDIATE");
    if (rc == SQLITE_OK) {
      Transaction tx(*this, c);
      for (const auto& statement : timed_.apply) {
        if (auto r = tx.run(statement); !r) return std::unexpected(NotBegun{false, r.error()});
      }
      return tx;
    }
    std::string why = c->failure(c->last_error());
    give_back_writer();
    if ((rc & 0xff) != SQLITE_BUSY) return std::unexpected(NotBegun{false, std::move(why)});
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::unexpected(busy);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
  }
}

struct Database::BatchedCall {
  BatchedWrite write;
  // Set and read under batch_mutex_.
  std::optional<Outcome> outcome;
};

Database::PendingWrite Database::write_soon(BatchedWrite write) {
  auto call = std::make_shared<BatchedCall>(BatchedCall{std::move(write), std::nullopt});
  {
    platform::MutexLock lock(batch_mutex_);
    if (batch_stopping_) {
      call->outcome = std::unexpected(NotBegun{false, "the database is being closed"});
    } else {
      batch_waiting_.push_back(call);
      if (!batch_writer_.joinable()) batch_writer_ = std::thread([this] { write_batches(); });
    }
  }
  batch_changed_.notify_all();
  return PendingWrite(*this, std::move(call));
}

std::expected<void, NotBegun> Database::PendingWrite::wait() {
  platform::MutexLock lock(db_->batch_mutex_);
  db_->batch_changed_.wait(db_->batch_mutex_,
                           [this]() REQUIRES(db_->batch_mutex_) { return call_->outcome.has_value(); });
  return *call_->outcome;
}

Database::PendingWrite::~PendingWrite() {
  if (db_) (void)wait();
}

void Database::write_batches() {
  for (;;) {
    std::vector<std::shared_ptr<BatchedCall>> calls;
    {
      platform::MutexLock lock(batch_mutex_);
      batch_changed_.wait(batch_mutex_,
                          [this]() REQUIRES(batch_mutex_) { return !batch_waiting_.empty() || batch_stopping_; });
      if (batch_waiting_.empty()) return;
      calls.swap(batch_waiting_);
    }
    std::vector<const BatchedWrite*> writes;
    for (const auto& call : calls) writes.push_back(&call->write);
    auto outcomes = write_batch(writes);
    {
      platform::MutexLock lock(batch_mutex_);
      for (std::size_t i = 0; i < calls.size(); ++i) calls[i]->outcome = std::move(outcomes[i]);
    }
    batch_changed_.notify_all();
  }
}

std::vector<Database::Outcome> Database::write_batch(const std::vector<const BatchedWrite*>& writes) {
  std::vector<std::optional<Outcome>> decided(writes.size());
  // Every transaction that a write ends decides that write: this ends.
  while (!write_in_one_transaction(writes, decided)) {
  }
  std::vector<Outcome> outcomes;
  outcomes.reserve(decided.size());
  for (auto& outcome : decided) outcomes.push_back(std::move(*outcome));
  return outcomes;
}

bool Database::write_in_one_transaction(const std::vector<const BatchedWrite*>& writes,
                                        std::vector<std::optional<Outcome>>& outcomes) {
  // A failure of the transaction itself is every undecided write's, those
  // made in it too: it takes their statements back.
  const auto fail_undecided = [&](const NotBegun& why) {
    for (auto& outcome : outcomes) {
      if (!outcome) outcome = std::unexpected(why);
    }
    return true;
  };
  auto tx = begin();
  if (!tx) return fail_undecided(tx.error());
  Connection& c = *tx->connection_;
  std::vector<std::size_t> made;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (outcomes[i]) continue;
    if (auto r = tx->run("SAVEPOINT batched_write"); !r) return fail_undecided(NotBegun{false, r.error()});
    c.refuse_commits(true);
    auto written = (*writes[i])(*tx);
    c.refuse_commits(false);
    // Taking back the write's own statements needs the transaction and the
    // savepoint that the write was given. Without them its statements
    // cannot be told from the others': the transaction is dropped (rolled
    // back when still open) and the others are made again in a new one.
    const bool undone = c.in_transaction() && (written || tx->run("ROLLBACK TO batched_write"));
    if (!undone || !tx->run("RELEASE batched_write")) {
      outcomes[i] = std::unexpected(
          NotBegun{false, written ? std::string("the write ended the transaction of its batch") : written.error()});
      return false;
    }
    if (written) {
      made.push_back(i);
    } else {
      outcomes[i] = std::unexpected(NotBegun{false, std::move(written.error())});
    }
  }
  if (auto committed = tx->commit(); !committed) return fail_undecided(NotBegun{false, committed.error()});
  for (std::size_t i : made) outcomes[i].emplace();
  return true;
}

DbResult Connection::execute(std::string_view sql, const std::vector<Value>& params, std::int64_t* changes) {
  // A few hundred distinct texts at most: the handlers' SQL is fixed apart
  // from the filters they add. Should that ever grow, the cache starts over.
  constexpr std::size_t kMaxStatements = 512;
  sqlite3_stmt* raw = nullptr;
  std::string key(sql);
  if (auto it = statements_.find(key); it != statements_.end()) {
    raw = it->second;
  } else {
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
      return std::unexpected(failure(sqlite3_errmsg(db_)));
    }
    if (statements_.size() >= kMaxStatements) {
      for (auto& [text, stmt] : statements_) sqlite3_finalize(stmt);
      statements_.clear();
    }
    statements_.emplace(std::move(key), raw);
  }
  // The statement goes back to the cache reset and without its values.
  struct Release {
    sqlite3_stmt* stmt;
    ~Release() {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    }
  } release{raw};
  for (std::size_t i = 0; i < params.size(); ++i) {
    int index = static_cast<int>(i + 1);
    int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(raw, index);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(raw, index, v);
          } else {
            return sqlite3_bind_text(raw, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
          }
        },
        params[i]);
    if (rc != SQLITE_OK) return std::unexpected(failure(sqlite3_errmsg(db_)));
  }
  std::vector<Row> rows;
  const int n = sqlite3_column_count(raw);
  std::shared_ptr<const std::vector<std::string>> columns;
  if (n > 0) {
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
      const char* name = sqlite3_column_name(raw, c);
      names->emplace_back(name ? name : "");
    }
    columns = std::move(names);
  }
  for (;;) {
    int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(failure(sqlite3_errmsg(db_)));
    Row row;
    row.columns = columns;
    row.values.reserve(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
      switch (sqlite3_column_type(raw, c)) {
        case SQLITE_NULL:
          row.values.emplace_back(nullptr);
          break;
        case SQLITE_INTEGER:
          row.values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(raw, c)));
          break;
        default: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
          row.values.emplace_back(
              std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, c))));
        }
      }
    }
    rows.push_back(std::move(row));
  }
  if (changes) *changes = sqlite3_changes64(db_);
  return rows;
}

}  // namespace velmarix::local_service
