// What an install makes durable, and when: a folder that received placed
// files is synced after the last of them arrived and before installed.json
// says they are there, and only once, however the build's sorted paths
// interleave its files with those of its subfolders.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "content/testing/folder_chunk_source.hpp"
#include "install/install.hpp"
#include "install/testing/install_fixture.hpp"
#include "platform/folder.hpp"

namespace velmarix::install {
namespace {

namespace fs = std::filesystem;
using namespace velmarix::install::testing;

struct Step {
  std::string step;
  fs::path folder;
  std::string name;
};

// The renames and syncs the engine takes, in order.
class StepLog {
 public:
  StepLog() {
    platform::set_folder_step_hook([this](std::string_view s, const platform::Folder& f, std::string_view n) {
      if (s != "rename" && s != "sync") return;
      std::lock_guard lock(mutex_);
      steps_.push_back({std::string(s), f.path(), std::string(n)});
    });
  }
  ~StepLog() { platform::set_folder_step_hook({}); }
  std::vector<Step> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Step> steps_;
};

TEST(InstallSync, each_folder_that_received_files_is_synced_once_after_them_and_before_the_record) {
  InstallFixture f;
  // Sorted, the files of "a" and of the game folder come before and after
  // those of a subfolder: placing leaves each of them and comes back.
  const FileMap files = {
      {"a/first.bin", content::testing::random_content(3000, 1)},
      {"a/middle/inner.bin", content::testing::random_content(2000, 2)},
      {"a/zlast.bin", content::testing::random_content(1000, 3)},
      {"b.bin", content::testing::random_content(500, 4)},
      {"c/only.bin", content::testing::random_content(700, 5)},
      {"d.bin", content::testing::random_content(600, 6)},
  };
  const auto build = build_from(f.store, kBuildA, files, {});
  content::testing::FolderChunkSource source(f.store);
  std::vector<Step> steps;
  {
    StepLog log;
    auto report = install_build(f.dir, build, source, install_options());
    ASSERT_TRUE(report) << report.error().message();
    steps = log.steps();
  }
  EXPECT_EQ(game_files(f.dir), files);

  std::size_t record = steps.size();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].step == "rename" && steps[i].name == "installed.json") record = i;
  }
  ASSERT_LT(record, steps.size()) << "installed.json was written through a rename";
  const std::map<fs::path, std::size_t> expected_files = {{f.dir / "a", 2},
                                                          {f.dir / "a/middle", 1},
                                                          {f.dir, 2},
                                                          {f.dir / "c", 1}};
  for (const auto& [folder, count] : expected_files) {
    SCOPED_TRACE(folder.string());
    std::size_t renames = 0, last_rename = 0, syncs = 0, sync_at = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].folder != folder) continue;
      if (steps[i].step == "rename") {
        ++renames;
        last_rename = i;
      } else {
        ++syncs;
        sync_at = i;
      }
    }
    EXPECT_EQ(renames, count);
    EXPECT_EQ(syncs, 1u);
    EXPECT_GT(sync_at, last_rename) << "synced after its last file arrived";
    EXPECT_LT(sync_at, record) << "synced before installed.json";
  }
}

}  // namespace
}  // namespace velmarix::install
