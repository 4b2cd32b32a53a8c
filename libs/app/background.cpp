/*
 * Runs the background thread's passes: each pass stores the signed-in state in the Client's hint,
 * flushes queued telemetry, and on every kUpdateCheckEvery-th pass while signed in asks the
 * download manager to refresh. The loop sleeps between passes.
 */
#include "app/background.hpp"

#include <thread>

#include "service/tokens.hpp"
#include "downloads/manager.hpp"
#include "platform/thread_name.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::app {

void background_pass(Client& client, std::uint64_t pass) {
  // The background thread may wait for the token cache; it is not the
  // event loop.
  bool signed_in = service::is_signed_in(*client.api);
  client.signed_in_hint.store(signed_in);
  if (client.telemetry->has_queued()) (void)client.telemetry->flush(*client.api, signed_in);
  if (pass % kUpdateCheckEvery == 0 && signed_in) client.manager->refresh();
}

void background_loop(std::shared_ptr<Client> client, BackgroundOptions options) {
  for (std::uint64_t pass = 0;; ++pass) {
    background_pass(*client, pass);
    // Checked both after the pass and after the sleep, so a set flag ends the loop without another
    // pass.
    if (options.stop && options.stop->load()) return;
    std::this_thread::sleep_for(options.pause);
    if (options.stop && options.stop->load()) return;
  }
}

void start_background_thread(std::shared_ptr<Client> client, BackgroundOptions options) {
  std::thread thread([client = std::move(client), options = std::move(options)]() mutable {
    platform::set_current_thread_name("velmarix-background");
    background_loop(std::move(client), std::move(options));
  });
  // Detached, so nothing joins it; the thread's own shared_ptr keeps the Client alive while the
  // loop runs.
  thread.detach();
}

}  // namespace velmarix::app
