#pragma once
// The background loop of the thread "velmarix-background": every 30 s it
// uploads the telemetry queue when it holds anything, and on every 20th pass
// (the first one included) it has the download manager look for newer builds
// while a user is signed in. Set-up starts it once; it has no stop signal in
// the application (the tests stop it through `stop`).

#include <atomic>
#include <chrono>
#include <memory>

#include "app/client.hpp"

namespace velmarix::app {

inline constexpr std::chrono::seconds kBackgroundPause{30};
inline constexpr std::uint64_t kUpdateCheckEvery = 20;

struct BackgroundOptions {
  std::chrono::milliseconds pause = kBackgroundPause;
  // Tests only: ends the loop after the pass that sees it set.
  std::shared_ptr<std::atomic<bool>> stop;
};

// One pass: the upload, and the update check on passes 0, 20, 40...
void background_pass(Client& client, std::uint64_t pass);

void background_loop(std::shared_ptr<Client> client, BackgroundOptions options = {});

// Starts the named thread, detached.
void start_background_thread(std::shared_ptr<Client> client, BackgroundOptions options = {});

}  // namespace velmarix::app
