/*
 * Tests the reading and rewriting of jobs.json and paused.json: read_jobs and read_paused accept
 * only the exact array shapes and give an empty list for anything else, while JobFiles rewrites
 * one key at a time. Cases write the files with write_all and read them back with read_all, so
 * each rewrite is checked as the exact compact text it leaves.
 */
#include "downloads/job_files.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "content/testing/test_build.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::downloads {
namespace {

namespace fs = std::filesystem;
using content::testing::read_all;
using content::testing::write_all;

// Each test gets a fresh temporary folder, so neither file exists until a case writes it.
struct JobFilesTest : ::testing::Test {
  platform::testing::TempDir tmp;
  fs::path jobs = tmp.path() / "jobs.json";
  fs::path paused = tmp.path() / "paused.json";
  JobFiles files{jobs, paused};
};

TEST_F(JobFilesTest, reads_only_the_exact_shape) {
  struct Case {
    const char* text;
    std::vector<JobLine> expected;
  };
  const std::vector<Case> cases = {
      {R"([])", {}},
      {R"([[["g","stable"],"install"]])", {{{"g", "stable"}, "install"}}},
      {" [ [ [ \"g\" ,\n \"beta\" ] , \"update\" ] ] \n", {{{"g", "beta"}, "update"}}},
      // An unknown kind is carried along, never matched.
      {R"([[["g","stable"],"repair"]])", {{{"g", "stable"}, "repair"}}},
      {R"([[["g","stable","x"],"install"]])", {}},
      {R"([[["g","stable"],"install",1]])", {}},
      {R"([[["g",1],"install"]])", {}},
      {R"([[["g","stable"],"install"]] x)", {}},
      {"\xEF\xBB\xBF[]", {}},
      {R"({"jobs":[]})", {}},
      {"", {}},
  };
  // All cases reuse one file, and the input text goes into the failure message so a failing case
  // names its input.
  for (const auto& c : cases) {
    write_all(jobs, c.text);
    EXPECT_EQ(read_jobs(jobs), c.expected) << c.text;
  }
  // A missing file reads as empty, just like a malformed one.
  fs::remove(jobs);
  EXPECT_TRUE(read_jobs(jobs).empty());
}

TEST_F(JobFilesTest, paused_file_reads_keys_of_two_strings) {
  write_all(paused, R"([["a","stable"],["b","demo"]])");
  EXPECT_EQ(read_paused(paused), (std::vector<JobKey>{{"a", "stable"}, {"b", "demo"}}));
  write_all(paused, R"([["a","stable"],["b"]])");
  EXPECT_TRUE(read_paused(paused).empty());
}

// The input is spaced out on purpose: the rewrite must come back compact, with "a" moved behind
// "b" and its kind changed to update.
TEST_F(JobFilesTest, save_job_moves_the_key_to_the_end_and_writes_compact) {
  write_all(jobs, "[ [[\"a\",\"stable\"], \"install\"],\n [[\"b\",\"stable\"],\"update\"] ]");
  files.save_job({"a", "stable"}, JobKind::Update);
  EXPECT_EQ(read_all(jobs), R"([[["b","stable"],"update"],[["a","stable"],"update"]])");
  files.save_job({"b", "stable"}, JobKind::Verify);  // a repair or verify job drops the line
  EXPECT_EQ(read_all(jobs), R"([[["a","stable"],"update"]])");
}

// None of these three calls has a key to remove, so no file may be created; even an empty list
// written out would make exists true.
TEST_F(JobFilesTest, removing_an_absent_key_writes_nothing) {
  files.save_job({"a", "stable"}, JobKind::Verify);
  files.save_job({"a", "stable"}, JobKind::None);
  files.save_paused({"a", "stable"}, false);
  EXPECT_FALSE(fs::exists(jobs));
  EXPECT_FALSE(fs::exists(paused));
}

// Pausing "a" twice still leaves one entry, since the key is removed before it is appended.
TEST_F(JobFilesTest, paused_marks_are_added_once_and_removed) {
  files.save_paused({"a", "stable"}, true);
  files.save_paused({"a", "stable"}, true);
  files.save_paused({"b", "beta"}, true);
  EXPECT_EQ(read_all(paused), R"([["a","stable"],["b","beta"]])");
  files.save_paused({"a", "stable"}, false);
  EXPECT_EQ(read_all(paused), R"([["b","beta"]])");
}

// 8 threads each add 25 distinct keys to both files; if one thread's read-change-write overwrote
// another's, the counts would fall below 200.
TEST_F(JobFilesTest, concurrent_rewrites_of_one_file_lose_no_change) {
  constexpr int kThreads = 8;
  constexpr int kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kKeys; ++i) {
        const JobKey key{"game-" + std::to_string(t) + "-" + std::to_string(i), "stable"};
        files.save_job(key, JobKind::Install);
        files.save_paused(key, true);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(read_jobs(jobs).size(), static_cast<std::size_t>(kThreads * kKeys));
  EXPECT_EQ(read_paused(paused).size(), static_cast<std::size_t>(kThreads * kKeys));
}

}  // namespace
}  // namespace velmarix::downloads
