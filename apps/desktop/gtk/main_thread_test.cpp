// Work handed to the event loop runs there even after a piece of work before
// it failed; the loop (and the process) goes on. No display is needed: the
// loop is GLib's default context.

#include "gtk/main_thread.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <stdexcept>

namespace velmarix::desktop {
namespace {

TEST(MainThreadTest, work_that_throws_leaves_the_loop_running_the_work_after_it) {
  bool later_ran = false;
  run_on_main([] { throw std::runtime_error("bad bytes"); });
  run_on_main([] { throw 7; });
  run_on_main([&] { later_ran = true; });
  for (int i = 0; i < 100 && !later_ran; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(later_ran);
}

}  // namespace
}  // namespace velmarix::desktop
