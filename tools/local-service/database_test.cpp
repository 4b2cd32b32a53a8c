// The database of a data folder made before the web interface's records:
// its rows survive the upgrade, the new columns are added exactly once, and
// the builds' manifests move to their own table.
#include "local-service/database.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "local-service/game_records.hpp"
#include "local-service/http.hpp"
#include "local-service/testing/no_files_left.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::local_service {
namespace {

// The columns the later schema versions add to tables of the first.
constexpr std::pair<const char*, const char*> kAddedColumns[] = {
    {"users", "password_hash"},
    {"users", "last_active_at"},
    {"users", "consent_updated_at"},
    {"auth_sessions", "step_up_at"},
    {"auth_sessions", "step_up_failures"},
    {"auth_sessions", "step_up_window"},
    {"studios", "kind"},
    {"studios", "tagline"},
    {"studios", "about"},
    {"studios", "links"},
    {"studios", "videos"},
    {"studios", "identity_status"},
    {"studios", "access_requested_at"},
    {"studios", "access_decided_at"},
    {"studios", "access_reason"},
    {"studio_members", "since"},
    {"games", "session_minutes"},
    {"games", "modes"},
    {"games", "price_cents"},
    {"games", "content_rating"},
    {"games", "velmarix_no"},
    {"games", "batch_no"},
    {"games", "release_at"},
    {"games", "released_at"},
    {"games", "palette"},
    {"games", "recipe"},
    {"play_sessions", "consented"},
    {"play_sessions", "end_reason"},
    {"play_sessions", "install_id"},
    {"users", "strong_auth"},
    {"users", "step_up_failures"},
    {"users", "step_up_window"},
};

TEST(DatabaseTest, a_first_version_folder_keeps_its_rows_and_gains_the_new_columns_once) {
  platform::testing::TempDir dir;
  const auto file = dir.path() / "velmarix.db";
  {
    auto db = Database::open_file(file);
    ASSERT_TRUE(db) << db.error();
    auto tx = (*db)->begin();
    ASSERT_TRUE(tx) << tx.error().what;
    auto& s = *tx;
    // Back to the first version's shape: the manifest in the build's row.
    ASSERT_TRUE(s.run("DROP INDEX games_velmarix_no"));
    ASSERT_TRUE(s.run("DROP INDEX games_accepted"));
    ASSERT_TRUE(s.run("DROP INDEX builds_uploading"));
    for (const auto& [table, column] : kAddedColumns) {
      auto r = s.run(std::string("ALTER TABLE ") + table + " DROP COLUMN " + column);
      ASSERT_TRUE(r) << table << "." << column << ": " << r.error();
    }
    ASSERT_TRUE(s.run("DROP TABLE build_manifests"));
    ASSERT_TRUE(s.run("ALTER TABLE builds ADD COLUMN manifest TEXT NOT NULL DEFAULT ''"));
    ASSERT_TRUE(
        s.run("INSERT INTO users (id, email, display_name, roles, created_at) VALUES "
              "('u1', 'a@b.c', 'A', '[\"player\"]', 1)"));
    // A ready build and one still uploading: the chunks of the first are its
    // studio's from the upgrade on.
    for (const char* sql :
         {"INSERT INTO studios (id, slug, name, publish_access, created_at) VALUES ('s1', 's', 'S', 'approved', 1)",
          "INSERT INTO games (id, slug, title, studio_id, status, short_description, description, genre, created_at) "
          "VALUES ('g1', 'g', 'G', 's1', 'draft', '', '', '', 1)",
          "INSERT INTO builds (id, game_id, platform, version, manifest, manifest_id, status, channel, install_size, "
          "download_size, created_at) VALUES ('b1', 'g1', 'linux-x86_64', '1', '{\"m\":1}', '', 'ready', 'beta', 1, 1, "
          "1), ('b2', 'g1', 'linux-x86_64', '2', '{\"m\":2}', '', 'uploading', 'beta', 1, 1, 1)",
          "INSERT INTO build_chunks (build_id, hash, size, stored_size) VALUES ('b1', 'h1', 1, 1), ('b2', 'h2', 1, "
          "1)"}) {
      auto r = s.run(sql);
      ASSERT_TRUE(r) << r.error();
    }
    ASSERT_TRUE(s.run("PRAGMA user_version = 0"));
    ASSERT_TRUE(s.commit());
  }
  for (int start = 0; start < 2; ++start) {
    auto db = Database::open_file(file);
    ASSERT_TRUE(db) << "start " << start << ": " << db.error();
    auto s = (*db)->session();
    auto row = s.one("SELECT email, password_hash, last_active_at, strong_auth FROM users WHERE id = 'u1'");
    ASSERT_TRUE(row) << row.error();
    ASSERT_TRUE(*row);
    EXPECT_EQ((*row)->text("email"), "a@b.c");
    EXPECT_TRUE((*row)->is_null("password_hash"));
    EXPECT_EQ((*row)->text("strong_auth"), "none");
    auto version = s.one("PRAGMA user_version");
    ASSERT_TRUE(version && *version);
    EXPECT_EQ((*version)->integer("user_version"), 5);
    auto owners = s.query("SELECT hash, studio_id FROM chunk_owners");
    ASSERT_TRUE(owners) << owners.error();
    ASSERT_EQ(owners->size(), 1u);
    EXPECT_EQ(owners->front().text("hash"), "h1");
    EXPECT_EQ(owners->front().text("studio_id"), "s1");
    // Each build's manifest moved whole to its own table.
    auto manifests = s.query("SELECT build_id, manifest FROM build_manifests ORDER BY build_id");
    ASSERT_TRUE(manifests) << manifests.error();
    ASSERT_EQ(manifests->size(), 2u);
    EXPECT_EQ((*manifests)[0].text("manifest"), "{\"m\":1}");
    EXPECT_EQ((*manifests)[1].text("build_id"), "b2");
    EXPECT_EQ((*manifests)[1].text("manifest"), "{\"m\":2}");
    EXPECT_FALSE(s.query("SELECT manifest FROM builds"));
  }
}

// Readers name the columns they take: a statement whose column list changes
// cannot hand them another column's value, and a join that gives two columns
// one name is a fault seen at once rather than a value taken from either.
TEST(DatabaseTest, rows_are_read_by_column_name_and_an_unknown_or_doubled_name_is_refused) {
  platform::testing::TempDir dir;
  auto db = Database::open_file(dir.path() / "velmarix.db");
  ASSERT_TRUE(db) << db.error();
  auto s = (*db)->session();
  auto row = s.one("SELECT 'a' AS x, 2 AS y, NULL AS z");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->text("x"), "a");
  EXPECT_EQ((*row)->integer("y"), 2);
  EXPECT_TRUE((*row)->is_null("z"));
  EXPECT_EQ((*row)->optional_text("z"), std::nullopt);
  EXPECT_THROW((void)(*row)->text("w"), std::logic_error);
  auto doubled = s.one("SELECT 1 AS id, 2 AS id");
  ASSERT_TRUE(doubled && *doubled);
  EXPECT_THROW((void)(*doubled)->integer("id"), std::logic_error);
}

std::optional<std::string> setting(Database& db, const std::string& key) {
  auto row = db.session().one("SELECT value FROM settings WHERE key = ?", {key});
  if (!row) ADD_FAILURE() << row.error();
  if (!row || !*row) return std::nullopt;
  return (*row)->text("value");
}

// Nothing changes the records outside a transaction that has begun: a read
// session's connection refuses to write, a committed transaction takes no
// further statement, and one dropped uncommitted leaves nothing behind.
TEST(DatabaseTest, writes_happen_only_inside_a_begun_transaction) {
  platform::testing::TempDir dir;
  auto db = Database::open_file(dir.path() / "velmarix.db");
  ASSERT_TRUE(db) << db.error();
  {
    auto s = (*db)->session();
    EXPECT_FALSE(s.query("INSERT INTO settings (key, value) VALUES ('read', 'x')"));
  }
  {
    auto tx = (*db)->begin();
    ASSERT_TRUE(tx) << tx.error().what;
    ASSERT_TRUE(tx->run("INSERT INTO settings (key, value) VALUES ('kept', 'x')"));
    ASSERT_TRUE(tx->commit());
    auto late = tx->run("INSERT INTO settings (key, value) VALUES ('late', 'x')");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "the transaction has ended");
    // What it wrote stays readable through it until it is dropped.
    auto kept = tx->one("SELECT value FROM settings WHERE key = 'kept'");
    EXPECT_TRUE(kept && *kept);
  }
  {
    auto tx = (*db)->begin();
    ASSERT_TRUE(tx) << tx.error().what;
    ASSERT_TRUE(tx->run("INSERT INTO settings (key, value) VALUES ('dropped', 'x')"));
  }
  EXPECT_EQ(setting(**db, "kept"), "x");
  for (const char* key : {"read", "late", "dropped"}) EXPECT_EQ(setting(**db, key), std::nullopt) << key;
}

// Another connection holding the file's write lock (another process, the
// review command) holds up only the writers, for the wait at most: a
// transaction does not begin, reads go on and see what was committed, and
// the next transaction after the lock is let go begins.
TEST(DatabaseTest, another_writer_holds_up_only_transactions_and_for_the_wait_at_most) {
  platform::testing::TempDir dir;
  const auto file = dir.path() / "velmarix.db";
  auto db = Database::open_file(file, std::chrono::milliseconds(200));
  ASSERT_TRUE(db) << db.error();
  {
    auto tx = (*db)->begin();
    ASSERT_TRUE(tx) << tx.error().what;
    ASSERT_TRUE(tx->run("INSERT INTO settings (key, value) VALUES ('k', 'committed')"));
    ASSERT_TRUE(tx->commit());
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE settings SET value = 'other' WHERE key = 'k'", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);

  auto held = (*db)->begin();
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().busy) << held.error().what;
  EXPECT_EQ(setting(**db, "k"), "committed");

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  auto tx = (*db)->begin();
  ASSERT_TRUE(tx) << tx.error().what;
  auto row = tx->one("SELECT value FROM settings WHERE key = 'k'");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->text("value"), "other");
}

// Writes handed to the writer thread while another connection holds the
// lock pile up and are made together once it lets go: a write whose own
// statement fails is taken back alone (its first insert too), the others of
// its transaction stay; while the lock is held past the wait, every write
// waiting then fails as busy and leaves nothing.
TEST(DatabaseTest, writes_made_together_succeed_or_fail_each_on_its_own) {
  platform::testing::TempDir dir;
  const auto file = dir.path() / "velmarix.db";
  auto db = Database::open_file(file, std::chrono::milliseconds(300));
  ASSERT_TRUE(db) << db.error();
  // The writes that wait for a lock held briefly go through a connection
  // that waits long enough for any machine to let go of it.
  auto patient = Database::open_file(file, std::chrono::milliseconds(120'000));
  ASSERT_TRUE(patient) << patient.error();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  auto insert = [](std::string key, bool then_fail) -> BatchedWrite {
    return [key, then_fail](Transaction& tx) -> std::expected<void, std::string> {
      if (auto r = tx.run("INSERT INTO settings (key, value) VALUES (?, 'x')", {key}); !r) {
        return std::unexpected(r.error());
      }
      if (then_fail) return std::unexpected(std::string("refused on purpose"));
      return {};
    };
  };
  auto hand_over = [&](Database& to, const std::string& prefix) {
    std::vector<Database::PendingWrite> pending;
    for (int i = 0; i < 12; ++i) pending.push_back(to.write_soon(insert(prefix + std::to_string(i), i % 5 == 3)));
    return pending;
  };

  // Held for longer than the wait: all fail as busy.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  for (auto& write : hand_over(**db, "held-")) {
    auto outcome = write.wait();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().busy) << outcome.error().what;
  }
  // Held briefly: the writes wait for it, then each gets its own outcome.
  auto pending = hand_over(**patient, "k");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  for (int i = 0; i < 12; ++i) {
    auto outcome = pending[static_cast<std::size_t>(i)].wait();
    if (i % 5 == 3) {
      ASSERT_FALSE(outcome) << i;
      EXPECT_FALSE(outcome.error().busy);
      EXPECT_EQ(outcome.error().what, "refused on purpose");
      EXPECT_EQ(setting(**db, "k" + std::to_string(i)), std::nullopt) << i;
    } else {
      EXPECT_TRUE(outcome) << i << ": " << outcome.error().what;
      EXPECT_EQ(setting(**db, "k" + std::to_string(i)), "x") << i;
    }
  }
  for (int i = 0; i < 12; ++i) EXPECT_EQ(setting(**db, "held-" + std::to_string(i)), std::nullopt) << i;

  // A write handed over and dropped unread is made all the same.
  { auto dropped = (*db)->write_soon(insert("dropped", false)); }
  EXPECT_EQ(setting(**db, "dropped"), "x");
}

// A write that ends the transaction of its batch (it commits or rolls back
// itself, or the disk is full) fails with its own message and leaves
// nothing; the writes made with it are made again and stay. Whatever ended
// it, it never commits on the write's word.
TEST(DatabaseTest, a_write_that_ends_its_batch_fails_alone) {
  using Ending = std::function<std::expected<void, std::string>(Transaction&)>;
  const auto full_disk = [](Transaction& tx) -> std::expected<void, std::string> {
    // No room beyond the pages the file has: the next page is refused.
    auto pages = tx.one("PRAGMA page_count");
    if (!pages || !*pages) return std::unexpected(std::string("no page count"));
    const std::string limit = std::to_string((*pages)->integer("page_count"));
    if (auto r = tx.run("PRAGMA max_page_count = " + limit); !r) return std::unexpected(r.error());
    auto filled = tx.run("INSERT INTO settings (key, value) VALUES ('fill', zeroblob(1000000))");
    (void)tx.run("PRAGMA max_page_count = 1073741823");
    if (!filled) return std::unexpected(filled.error());
    return {};
  };
  const struct Case {
    const char* name;
    Ending end;
    std::string what;  // the failure the ending write gets
  } cases[] = {
      {"runs COMMIT",
       [](Transaction& tx) -> std::expected<void, std::string> {
         (void)tx.run("COMMIT");
         return {};
       },
       "the write ended the transaction of its batch"},
      {"commits",
       [](Transaction& tx) -> std::expected<void, std::string> {
         (void)tx.commit();
         return {};
       },
       "the write ended the transaction of its batch"},
      {"runs ROLLBACK",
       [](Transaction& tx) -> std::expected<void, std::string> {
         (void)tx.run("ROLLBACK");
         return std::unexpected(std::string("rolled back on purpose"));
       },
       "rolled back on purpose"},
      {"fills the disk", full_disk, "database or disk is full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempDir dir;
    const auto file = dir.path() / "velmarix.db";
    auto db = Database::open_file(file, std::chrono::milliseconds(120'000));
    ASSERT_TRUE(db) << db.error();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Held by the other connection, the writes pile up into one batch
    // (all but perhaps the first, which the writer thread may take alone).
    constexpr int kWrites = 9;
    constexpr int kEnding = 5;
    std::vector<Database::PendingWrite> pending;
    for (int i = 0; i < kWrites; ++i) {
      const std::string key = "k" + std::to_string(i);
      pending.push_back((*db)->write_soon(
          [key, end = i == kEnding ? c.end : Ending()](Transaction& tx) -> std::expected<void, std::string> {
            if (auto r = tx.run("INSERT INTO settings (key, value) VALUES (?, 'x')", {key}); !r) {
              return std::unexpected(r.error());
            }
            return end ? end(tx) : std::expected<void, std::string>();
          }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    for (int i = 0; i < kWrites; ++i) {
      auto outcome = pending[static_cast<std::size_t>(i)].wait();
      if (i == kEnding) {
        ASSERT_FALSE(outcome);
        EXPECT_FALSE(outcome.error().busy);
        EXPECT_EQ(outcome.error().what, c.what);
        EXPECT_EQ(setting(**db, "k" + std::to_string(i)), std::nullopt);
      } else {
        EXPECT_TRUE(outcome) << i << ": " << outcome.error().what;
        EXPECT_EQ(setting(**db, "k" + std::to_string(i)), "x") << i;
      }
    }
    EXPECT_EQ(setting(**db, "fill"), std::nullopt);
    // The writer thread goes on with later writes.
    auto later = (*db)->write_soon([](Transaction& tx) -> std::expected<void, std::string> {
      if (auto r = tx.run("INSERT INTO settings (key, value) VALUES ('later', 'x')"); !r)
        return std::unexpected(r.error());
      return {};
    });
    EXPECT_TRUE(later.wait());
    EXPECT_EQ(setting(**db, "later"), "x");
  }
}

// Reads that find no open file left for a reader of their own answer busy,
// and read again once files are free.
TEST(DatabaseTest, a_read_without_an_open_file_left_is_answered_busy) {
  platform::testing::TempDir dir;
  auto db = Database::open_file(dir.path() / "velmarix.db");
  ASSERT_TRUE(db) << db.error();
  testing::NoFilesLeft no_files;
  std::expected<std::optional<Row>, std::string> read;
  {
    // The first reader of the database is opened now.
    auto s = (*db)->session();
    read = s.one("SELECT 1 AS one");
  }
  no_files.give_back();
  ASSERT_FALSE(read);
  httplib::Response res;
  send_internal(res, read.error());
  EXPECT_EQ(res.status, 503) << read.error();
  EXPECT_EQ(res.get_header_value("Retry-After"), "1");
  EXPECT_NE(res.body.find("service_busy"), std::string::npos) << res.body;
  auto s = (*db)->session();
  auto again = s.one("SELECT 1 AS one");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)->integer("one"), 1);
}

// A process at its limit may have a descriptor or two left: enough for a new
// reader's database file but not for the write-ahead log that making its
// views opens, or for that log but not the next file. With the service's own
// records (whose readers have views), however few are left, a read and a
// write either succeed or fail as out of files, which is answered busy, and
// never as a fault of the service.
TEST(DatabaseTest, reads_and_writes_with_a_few_files_left_succeed_or_are_answered_busy) {
  for (std::size_t left = 0; left <= 6; ++left) {
    SCOPED_TRACE("descriptors left: " + std::to_string(left));
    platform::testing::TempDir dir;
    auto db = open_records(dir.path(), [] { return std::uint64_t{1'700'000'000}; });
    ASSERT_TRUE(db) << db.error();
    std::expected<std::optional<Row>, std::string> read;
    std::expected<void, std::string> written;
    std::expected<void, NotBegun> batched;
    // The batched writes' thread starts with the first of them, before the
    // files run out: under a sanitizer, starting a thread (and checking a
    // type the first time) takes descriptors of the sanitizer's own.
    ASSERT_TRUE((*db)->write_soon([](Transaction&) -> std::expected<void, std::string> { return {}; }).wait());
    {
      testing::NoFilesLeft no_files;
      no_files.leave(left);
      {
        auto s = (*db)->session();
        read = s.one("SELECT count(*) AS n FROM games");
      }
      if (auto tx = (*db)->begin(); !tx) {
        written = std::unexpected(tx.error().what);
      } else if (auto r = tx->run("INSERT INTO settings (key, value) VALUES ('a', 'x')"); !r) {
        written = std::unexpected(r.error());
      } else {
        written = tx->commit();
      }
      batched = (*db)
                    ->write_soon([](Transaction& tx) -> std::expected<void, std::string> {
                      if (auto r = tx.run("INSERT INTO settings (key, value) VALUES ('b', 'x')"); !r)
                        return std::unexpected(r.error());
                      return {};
                    })
                    .wait();
    }
    for (const auto* failure : {read ? nullptr : &read.error(), written ? nullptr : &written.error(),
                                batched ? nullptr : &batched.error().what}) {
      if (!failure) continue;
      EXPECT_TRUE(failure->starts_with(kOutOfFiles)) << *failure;
      httplib::Response res;
      send_internal(res, *failure);
      EXPECT_EQ(res.status, 503) << res.body;
    }
    auto s = (*db)->session();
    auto again = s.one("SELECT count(*) AS n FROM games");
    EXPECT_TRUE(again) << again.error();
  }
}

}  // namespace
}  // namespace velmarix::local_service
