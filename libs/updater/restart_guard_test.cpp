#include "updater/restart_guard.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/file_lock.hpp"
#include "platform/testing/temp_dir.hpp"
#include "updater/leftovers.hpp"

namespace velmarix::updater {
namespace {

namespace fs = std::filesystem;

// A second start waits only for a trial that runs (its guard holds the lock)
// and whose new client has not yet said it started; a folder that is no
// working folder of ours, or a trial whose guard ended, holds nothing up.
TEST(TrialAwaitingStart, only_a_held_trial_without_its_start_mark_holds_a_start) {
  struct Case {
    const char* what;
    bool marker, held, started;
    bool awaited;
  };
  for (const Case& c : {Case{"held, not started", true, true, false, true},
                        Case{"held, started", true, true, true, false}, Case{"guard gone", true, false, false, false},
                        Case{"not a working folder of ours", false, true, false, false}}) {
    platform::testing::TempDir dir;
    const fs::path work = dir.path() / "Velmarix-0.3.0-updater-1";
    fs::create_directories(work);
    if (c.marker) std::ofstream(work / kWorkMarker) << kPackageName;
    std::ofstream(work / kWorkTrial).flush();
    if (c.started) std::ofstream(work / kWorkStarted).flush();
    std::optional<platform::FileLock> lock;
    if (c.held) lock.emplace(*platform::FileLock::acquire(work / kWorkTrial, std::chrono::milliseconds(0)));
    EXPECT_EQ(trial_awaiting_start({dir.path()}), c.awaited) << c.what;
  }
}

}  // namespace
}  // namespace velmarix::updater
