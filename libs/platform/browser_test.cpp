#include "platform/browser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>

#include "platform/testing/program_file.hpp"
#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test's own xdg-open comes first on PATH while it lives, and it alone:
// the machine's handlers are out of reach.
class OwnHandlerPath {
 public:
  explicit OwnHandlerPath(const fs::path& folder) {
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    ::setenv("PATH", folder.c_str(), 1);
  }
  ~OwnHandlerPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(OpenWithDefaultHandler, tells_whether_the_handler_opened_the_address) {
  testing::TempDir dir;
  OwnHandlerPath path(dir.path());
  struct Case {
    const char* handler;
    bool opened;
  };
  // What xdg-open does: 0 when the browser took the address, 3 when no
  // handler is set up, 4 when the browser it started failed; a handler that
  // dies is no better.
  const Case cases[] = {
      {"exit 0", true},
      {"exit 3", false},
      {"exit 4", false},
      {"kill -TERM $$", false},
  };
  for (const auto& c : cases) {
    testing::write_program(dir.path() / "xdg-open",
                           "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.arg\"\n" + std::string(c.handler) + "\n");
    auto told = std::make_shared<std::promise<bool>>();
    auto outcome = told->get_future();
    ASSERT_TRUE(open_with_default_handler("http://127.0.0.1:3000/auth/client?a=1&b=$(x) y", [told](bool opened) {
      told->set_value(opened);
    })) << c.handler;
    ASSERT_EQ(outcome.wait_for(120s), std::future_status::ready) << c.handler;
    EXPECT_EQ(outcome.get(), c.opened) << c.handler;
    EXPECT_EQ(testing::slurp(dir.path() / "xdg-open.arg"), "http://127.0.0.1:3000/auth/client?a=1&b=$(x) y")
        << "one argument, as given";
  }
}

TEST(OpenWithDefaultHandler, a_missing_handler_is_an_error_at_once) {
  testing::TempDir dir;
  OwnHandlerPath path(dir.path());
  bool told = false;
  auto opened = open_with_default_handler("http://127.0.0.1/", [&told](bool) { told = true; });
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(told);
}

}  // namespace
}  // namespace velmarix::platform
