/*
 * Tests for the install records: the compact JSON the writers emit, and how the readers find,
 * reject or decline the files under a game folder's `.velmarix` bookkeeping folder. Each reader
 * returns an error on failure and an empty value when there is no record, so tests check both
 * `read` and `*read`. Damaged records become integrity errors that name the file and the fault,
 * and they are left as they were on disk. The later tests cover the size caps checked from a
 * file's length, clamping pre-1970 modification times, and indexing file entries by path.
 */
#include "install/install_records.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/stat.h>

#include <functional>

#include "content/testing/test_build.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::install {
namespace {

namespace fs = std::filesystem;
using content::testing::write_all;

// The manifest holds quotes, a backslash, a raw tab and a non-ASCII letter so escaping is
// exercised; it is written as a JSON string inside JSON, so each quote and backslash ends up
// escaped twice.
const content::Envelope kEnvelope{R"({"format":1,"note":"a \"quoted\" text\\ with	tab/ü"})", "c2ln", "local-1"};

TEST(InstallRecords, writers_produce_compact_json_in_declaration_order) {
  // Keys come out in field declaration order with no whitespace.
  EXPECT_EQ(journal_to_json({"B"}), R"({"build_id":"B"})");
  EXPECT_EQ(kept_to_json({"g"}), R"({"game_id":"g"})");
  // The tab becomes `\t`, while the slash and the non-ASCII letter are written unescaped.
  EXPECT_EQ(pending_to_json({kEnvelope, "beta", "2026-01-02T03:04:05Z"}),
            R"({"envelope":{"manifest":"{\"format\":1,\"note\":\"a \\\"quoted\\\" text\\\\ with\ttab/ü\"}",)"
            R"("signature":"c2ln","key_id":"local-1"},"channel":"beta","started_at":"2026-01-02T03:04:05Z"})");
  const content::Envelope plain{"m", "s", "k"};
  // The largest u64 must be written exactly as an integer, and an empty files list below must
  // still appear as `[]`.
  EXPECT_EQ(
      installed_to_json({plain, "stable", "t", {{"a/b.exe", 3, 18446744073709551615u}, {"c", 0, 0}}}),
      R"({"envelope":{"manifest":"m","signature":"s","key_id":"k"},"channel":"stable","installed_at":"t",)"
      R"("files":[{"path":"a/b.exe","size":3,"mtime_ns":18446744073709551615},{"path":"c","size":0,"mtime_ns":0}]})");
  EXPECT_EQ(
      installed_to_json({plain, "stable", "t", {}}),
      R"({"envelope":{"manifest":"m","signature":"s","key_id":"k"},"channel":"stable","installed_at":"t","files":[]})");
}

TEST(InstallRecords, the_notes_on_an_installed_record_are_written_only_when_there_and_read_either_way) {
  const content::Envelope plain{"m", "s", "k"};
  Installed noted{plain, "stable", "t", {}, {"a", "b/c"}, "`x` is a file on disk"};
  const std::string text = installed_to_json(noted);
  EXPECT_EQ(text, R"({"envelope":{"manifest":"m","signature":"s","key_id":"k"},"channel":"stable","installed_at":"t",)"
                  R"("files":[],"damaged":["a","b/c"],"update_refused":"`x` is a file on disk"})");
  platform::testing::TempDir tmp;
  content::testing::write_all(tmp.path() / ".velmarix/installed.json", text);
  // `read_installed` takes the game folder, not the record's path, and looks for
  // `.velmarix/installed.json` beneath it.
  auto read = read_installed(tmp.path());
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, noted);
  // A record of an earlier client has neither.
  content::testing::write_all(tmp.path() / ".velmarix/installed.json", installed_to_json({plain, "stable", "t", {}}));
  read = read_installed(tmp.path());
  ASSERT_TRUE(read && *read);
  // A record without the two keys still reads, with both fields defaulting to empty.
  EXPECT_TRUE((*read)->damaged.empty());
  EXPECT_TRUE((*read)->update_refused.empty());
}

TEST(InstallRecords, written_records_read_back_equal) {
  platform::testing::TempDir tmp;
  // The escaped envelope and a zero-sized entry must round-trip through write and read unchanged.
  const Installed installed{kEnvelope, "demo", "2026-01-01T00:00:00Z", {{"x", 1, 2}, {"y/z", 0, 0}}};
  content::testing::write_all(tmp.path() / ".velmarix/installed.json", installed_to_json(installed));
  content::testing::write_all(tmp.path() / ".velmarix/pending.json", pending_to_json({kEnvelope, "beta", "t"}));
  auto read = read_installed(tmp.path());
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, installed);
  auto pending = read_pending(tmp.path());
  ASSERT_TRUE(pending && *pending);
  EXPECT_EQ(**pending, (Pending{kEnvelope, "beta", "t"}));
}

TEST(InstallRecords, missing_files_are_no_record_and_a_folder_is_an_error) {
  platform::testing::TempDir tmp;
  // Covers both an empty game folder and a folder that does not exist; neither is an error.
  for (const auto& dir : {tmp.path(), tmp.path() / "does/not/exist"}) {
    auto p = read_pending(dir);
    ASSERT_TRUE(p);
    EXPECT_FALSE(*p);
    auto i = read_installed(dir);
    ASSERT_TRUE(i);
    EXPECT_FALSE(*i);
    auto j = read_journal(dir / ".velmarix/staging/journal.json");
    ASSERT_TRUE(j);
    EXPECT_FALSE(*j);
  }
  // A directory standing where the record belongs cannot be read, so it is reported as an Io error
  // that names that path rather than as no record.
  fs::create_directories(tmp.path() / ".velmarix/pending.json");
  auto p = read_pending(tmp.path());
  ASSERT_FALSE(p);
  const auto* io = p.error().get_if<content::DepotError::Io>();
  ASSERT_NE(io, nullptr) << p.error().message();
  EXPECT_EQ(io->path, tmp.path() / ".velmarix/pending.json");
}

TEST(InstallRecords, a_named_pipe_at_a_record_is_damaged_and_never_waited_on) {
  platform::testing::TempDir tmp;
  fs::create_directories(tmp.path() / ".velmarix");
  const auto pipe = tmp.path() / ".velmarix/installed.json";
  // Opening a FIFO for reading with no writer blocks, so this test only finishes if the reader
  // refuses the entry by its type before reading it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto i = read_installed(tmp.path());  // would block for ever without a writer
  ASSERT_FALSE(i);
  EXPECT_EQ(i.error().message(), "integrity check failed: " + pipe.string() + " is damaged: not a regular file");
}

TEST(InstallRecords, a_bookkeeping_folder_that_is_a_file_holds_no_record) {
  platform::testing::TempDir tmp;
  // A regular file named `.velmarix` means no record, not a failure.
  write_all(tmp.path() / ".velmarix", "not a folder");
  auto i = read_installed(tmp.path());
  ASSERT_TRUE(i) << i.error().message();
  EXPECT_FALSE(*i);
  auto p = read_pending(tmp.path());
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_FALSE(*p);
}

TEST(InstallRecords, damaged_records_name_their_file_and_the_fault) {
  const std::string env = R"("envelope":{"manifest":"m","signature":"s","key_id":"k"})";
  struct Case {
    const char* name;
    std::string text;
    std::string fault;  // empty: reads fine
  };
  // Each fault is a substring that must appear in the integrity text. Unknown keys at any depth
  // are ignored, and the largest u64 size is accepted. A BOM, a sign, a fraction, a value past
  // u64, a missing or duplicate field, or trailing text each fail.
  const std::vector<Case> cases = {
      {"empty", "", "EOF while parsing a value"},
      {"byte order mark", "\xef\xbb\xbf{}", "at line 1"},
      {"unknown keys anywhere",
       R"({"x":[1,{"y":null}],"envelope":{"manifest":"m","extra":true,"signature":"s","key_id":"k"},"channel":"c","installed_at":"t","files":[{"path":"a","size":1,"mtime_ns":2,"z":"?"}]})",
       ""},
      {"negative size",
       "{" + env + R"(,"channel":"c","installed_at":"t","files":[{"path":"a","size":-1,"mtime_ns":2}]})",
       "invalid value: integer `-1`"},
      {"fractional size",
       "{" + env + R"(,"channel":"c","installed_at":"t","files":[{"path":"a","size":1.0,"mtime_ns":2}]})",
       "floating point `1.0`"},
      {"size past u64",
       "{" + env +
           R"(,"channel":"c","installed_at":"t","files":[{"path":"a","size":18446744073709551616,"mtime_ns":2}]})",
       "line 1 column"},
      {"largest size",
       "{" + env +
           R"(,"channel":"c","installed_at":"t","files":[{"path":"a","size":18446744073709551615,"mtime_ns":2}]})",
       ""},
      {"missing files", "{" + env + R"(,"channel":"c","installed_at":"t"})", "missing field `files` at line 1 column"},
      {"duplicate channel", "{" + env + R"(,"channel":"c","channel":"d","installed_at":"t","files":[]})",
       "duplicate field `channel` at line 1 column"},
      {"trailing text", "{" + env + R"(,"channel":"c","installed_at":"t","files":[]} x)", "line 1 column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so no record leaks from one case into the next.
    platform::testing::TempDir tmp;
    const auto path = tmp.path() / ".velmarix/installed.json";
    content::testing::write_all(path, c.text);
    auto read = read_installed(tmp.path());
    if (c.fault.empty()) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_TRUE(*read);
      continue;
    }
    ASSERT_FALSE(read);
    const auto* integrity = read.error().get_if<content::DepotError::Integrity>();
    ASSERT_NE(integrity, nullptr) << read.error().message();
    // The text starts with the full on-disk path, so the message alone says which file is damaged.
    EXPECT_TRUE(integrity->text.starts_with(path.string() + " is damaged: ")) << integrity->text;
    EXPECT_NE(integrity->text.find(c.fault), std::string::npos) << integrity->text;
    // A failed read must leave the damaged bytes in place.
    EXPECT_EQ(content::testing::read_all(path), c.text) << "a reader never repairs";
  }

  platform::testing::TempDir tmp;
  // `pending.json` has its own required `started_at`, so the installed record's fields are not
  // enough.
  content::testing::write_all(tmp.path() / ".velmarix/pending.json", "{" + env + R"(,"channel":"c"})");
  auto pending = read_pending(tmp.path());
  ASSERT_FALSE(pending);
  EXPECT_NE(pending.error().message().find("missing field `started_at`"), std::string::npos);
}

// The records of the largest build the manifest reader takes still read: an
// 8 MiB manifest of characters that each take two once escaped, and 20,000
// files whose elements fill as much again.
TEST(InstallRecords, the_records_of_the_largest_build_read_and_a_larger_file_is_refused_unread) {
  platform::testing::TempDir tmp;
  // Every quote escapes to two bytes, so this envelope alone doubles to twice the manifest cap
  // once written.
  const content::Envelope envelope{std::string(content::kMaxManifestBytes, '"'), "c2ln", "local-1"};
  Installed installed{envelope, "stable", "2026-01-01T00:00:00Z", {}};
  for (std::size_t n = 0; n < 20'000; ++n) {
    // Each entry has a path of about 346 characters and a 20-digit size, so 20,000 of them add
    // roughly as much again as the manifest.
    installed.files.push_back({std::to_string(n) + "/" + std::string(340, 'p'), 18446744073709551615u, n});
  }
  const auto installed_json = installed_to_json(installed);
  // With the 8 MiB cap, the record must exceed 24 − 1 = 23 MiB, which proves that
  // `kMaxRecordBytes` admits a record of the largest build.
  ASSERT_GT(installed_json.size(), 3 * content::kMaxManifestBytes - (1u << 20));
  write_all(tmp.path() / ".velmarix/installed.json", installed_json);
  write_all(tmp.path() / ".velmarix/pending.json", pending_to_json({envelope, "stable", "t"}));
  auto read = read_installed(tmp.path());
  ASSERT_TRUE(read && *read) << (read ? "no record" : read.error().message());
  EXPECT_EQ(**read, installed);
  auto pending = read_pending(tmp.path());
  ASSERT_TRUE(pending && *pending) << (pending ? "no record" : pending.error().message());
  EXPECT_EQ((*pending)->envelope, envelope);

  // One byte over the cap, and the 1 GiB that took as much memory, both
  // sparse: refused from their length, not read.
  struct Case {
    const char* file;
    std::uint64_t size;
    std::uint64_t cap;
    std::function<content::DepotError(const fs::path& dir)> read;
  };
  const auto error_of = [](const auto& result) { return result ? content::integrity_error("read") : result.error(); };
  // The `_at` readers take an opened Folder instead of a path, so both entry points are checked
  // against the caps.
  const auto folder = [](const fs::path& path) { return platform::Folder::open(path).value(); };
  const Case cases[] = {
      {".velmarix/installed.json", kMaxRecordBytes + 1, kMaxRecordBytes,
       [&](const fs::path& d) { return error_of(read_installed(d)); }},
      {".velmarix/pending.json", kMaxRecordBytes + 1, kMaxRecordBytes,
       [&](const fs::path& d) { return error_of(read_pending_at(folder(d / ".velmarix"))); }},
      {".velmarix/kept.json", kMaxIdRecordBytes + 1, kMaxIdRecordBytes,
       [&](const fs::path& d) { return error_of(read_kept(d / ".velmarix/kept.json")); }},
      {".velmarix/kept.json", 1ull << 30, kMaxIdRecordBytes,
       [&](const fs::path& d) { return error_of(read_kept_at(folder(d / ".velmarix"))); }},
      {".velmarix/staging/journal.json", 1ull << 30, kMaxIdRecordBytes,
       [&](const fs::path& d) { return error_of(read_journal(d / ".velmarix/staging/journal.json")); }},
      {".velmarix/staging/journal.json", kMaxIdRecordBytes + 1, kMaxIdRecordBytes,
       [&](const fs::path& d) { return error_of(read_journal_at(folder(d / ".velmarix/staging"))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " of " + std::to_string(c.size));
    platform::testing::TempDir dir;
    const auto path = dir.path() / c.file;
    // Writing one byte and then extending the file makes it sparse, so a gigabyte costs no disk
    // space. If the file were parsed, it would fail with a JSON fault, so the exact message below
    // proves the refusal came from the length alone.
    write_all(path, "{");
    fs::resize_file(path, c.size);
    // The cap is shown in whole MiB by shifting right 20 bits, so a cap of 1 << 20 prints as "over
    // 1 MiB".
    EXPECT_EQ(c.read(dir.path()).message(), content::integrity_error(path.string() + " is damaged: too large (over " +
                                                                     std::to_string(c.cap >> 20) + " MiB)")
                                                .message());
  }
}

TEST(InstallRecords, a_file_written_before_1970_is_stamped_zero) {
  platform::testing::TempDir tmp;
  const auto path = tmp.path() / "old.txt";
  content::testing::write_all(path, "abc");
  // The access and modification times are both set to five seconds before the epoch.
  const struct timespec times[2] = {{-5, 0}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto stamp = regular_file_stamp(path);
  ASSERT_TRUE(stamp);
  // A negative modification time is clamped to zero rather than wrapping around to a huge unsigned
  // value.
  EXPECT_EQ(stamp->mtime_ns, 0u);
  const InstalledFile record{"old.txt", 3, 0};
  // Because of the clamp, a record of size 3 with stamp 0 matches the file as it is on disk.
  EXPECT_TRUE(matches_record(path, &record));
}

TEST(InstallRecords, the_later_of_two_records_for_one_path_wins) {
  // The index is keyed by path and the later duplicate overwrites the earlier one, leaving two
  // entries with `a` holding size 3.
  auto index = index_installed_files({{"a", 1, 1}, {"b", 2, 2}, {"a", 3, 3}});
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("a").size, 3u);
}

}  // namespace
}  // namespace velmarix::install
