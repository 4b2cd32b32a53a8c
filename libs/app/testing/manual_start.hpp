#pragma once
// ManualStart: the pieces of one start of the client that a test of set-up
// itself puts together by hand: a headless shell, the AppHandle with the
// addresses given, and set-up options for the state folder given, with
// tokens in memory and no background thread. The test changes `options` as it
// needs before `start`; unlike AppFixture, nothing is started in advance and
// a refused start is an answer, not a failure.
//
// Not thread-safe; one test thread uses it. A Client that `start` returned
// must go before the ManualStart does.

#include <filesystem>
#include <memory>
#include <string>

#include "app/app_handle.hpp"
#include "app/client.hpp"
#include "app/headless_shell.hpp"
#include "app/setup.hpp"

namespace velmarix::app::testing {

class ManualStart {
 public:
  ManualStart(std::string api_base, std::string web_base, std::filesystem::path state_dir);

  content::Result<std::shared_ptr<Client>> start() { return setup(*app, options); }

  HeadlessShell shell;
  std::unique_ptr<AppHandle> app;
  SetupOptions options;
};

}  // namespace velmarix::app::testing
