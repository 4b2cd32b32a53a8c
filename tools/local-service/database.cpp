#include "local-service/database.hpp"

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

struct StatementFree {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

}  // namespace

const std::string& Row::text(std::size_t i) const {
  static const std::string empty;
  const auto* s = std::get_if<std::string>(&values.at(i));
  return s ? *s : empty;
}

std::optional<std::string> Row::optional_text(std::size_t i) const {
  const auto* s = std::get_if<std::string>(&values.at(i));
  if (!s) return std::nullopt;
  return *s;
}

std::int64_t Row::integer(std::size_t i) const {
  const auto* n = std::get_if<std::int64_t>(&values.at(i));
  return n ? *n : 0;
}

Session::Session(Database& db) : db_(db), lock_(db.mutex_) {}

DbResult Session::query(std::string_view sql, const std::vector<Value>& params) {
  return db_.execute(sql, params, nullptr);
}

std::expected<std::optional<Row>, std::string> Session::one(std::string_view sql, const std::vector<Value>& params) {
  auto rows = query(sql, params);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(rows->front()));
}

std::expected<std::int64_t, std::string> Session::run(std::string_view sql, const std::vector<Value>& params) {
  std::int64_t changes = 0;
  auto rows = db_.execute(sql, params, &changes);
  if (!rows) return std::unexpected(rows.error());
  return changes;
}

Transaction::Transaction(Session& session) : session_(session) { begun_ = session_.run("BEGIN IMMEDIATE").has_value(); }

Transaction::~Transaction() {
  if (begun_ && !done_) (void)session_.run("ROLLBACK");
}

std::expected<void, std::string> Transaction::commit() {
  if (!begun_) return std::unexpected("the transaction did not begin");
  auto r = session_.run("COMMIT");
  if (!r) return std::unexpected(r.error());
  done_ = true;
  return {};
}

std::expected<std::unique_ptr<Database>, std::string> Database::open_file(const std::filesystem::path& file) {
  std::unique_ptr<Database> db(new Database());
  int rc = sqlite3_open_v2(file.c_str(), &db->db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string why = db->db_ ? sqlite3_errmsg(db->db_) : sqlite3_errstr(rc);
    return std::unexpected("cannot open " + file.string() + ": " + why);
  }
  sqlite3_busy_timeout(db->db_, 5000);
  // WAL keeps every committed transaction across a crash of this process;
  // foreign keys keep the records consistent.
  char* err = nullptr;
  std::string setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;";
  setup += kSchema;
  if (sqlite3_exec(db->db_, setup.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = err ? err : "unknown error";
    sqlite3_free(err);
    return std::unexpected("cannot prepare " + file.string() + ": " + why);
  }
  return db;
}

Database::~Database() {
  if (db_) sqlite3_close_v2(db_);
}

DbResult Database::execute(std::string_view sql, const std::vector<Value>& params, std::int64_t* changes) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(db_)));
  }
  std::unique_ptr<sqlite3_stmt, StatementFree> stmt(raw);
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
    if (rc != SQLITE_OK) return std::unexpected(std::string(sqlite3_errmsg(db_)));
  }
  std::vector<Row> rows;
  for (;;) {
    int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(db_)));
    Row row;
    int n = sqlite3_column_count(raw);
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
          row.values.emplace_back(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, c))));
        }
      }
    }
    rows.push_back(std::move(row));
  }
  if (changes) *changes = sqlite3_changes64(db_);
  return rows;
}

}  // namespace velmarix::local_service
