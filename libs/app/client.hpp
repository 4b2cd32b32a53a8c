#pragma once
// Client: the one record of application state for the whole run. Set-up
// builds it once and registers it with the application handle; commands, the
// background thread, the sign-in thread and the game-link handler reach the
// service, the download manager, the telemetry store, the settings and the
// session caches through it. It holds no logic of its own.
//
// Thread-safety: `api` to `web_url` are fixed at construction and read
// without a lock. Every other field is a platform::Guarded, reachable only
// through with(), get() and set(), which hold its own mutex. Locks are taken
// one at a time, except that `settings` is the outer lock wherever two nest:
// the session refresh sets `user` and takes the telemetry account lock
// inside settings.with(), and the library-folder choice calls the manager's
// library-folder setter inside it. Nothing runs settings.with() (nor get() or
// set()) while inside another Client field's with().

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "platform/mutex.hpp"
#include "publish/publish_state.hpp"
#include "service/account.hpp"
#include "service/api_client.hpp"

namespace velmarix::telemetry {
class Telemetry;
}
namespace velmarix::downloads {
class Manager;
}

namespace velmarix::app {

inline constexpr std::size_t kMaxClaims = 8;

struct Client {
  service::ApiClientPtr api;
  std::shared_ptr<downloads::Manager> manager;
  std::shared_ptr<telemetry::Telemetry> telemetry;
  std::filesystem::path state_dir;
  std::string install_id;
  std::string api_url;  // without trailing '/'
  std::string web_url;  // without trailing '/'

  platform::Guarded<Settings> settings;
  platform::Guarded<std::optional<service::Me>> user;
  platform::Guarded<std::optional<service::Meta>> meta;
  platform::Guarded<std::shared_ptr<std::atomic<bool>>> sign_in_flag;
  platform::Guarded<std::optional<std::string>> pending_link;
  platform::Guarded<std::vector<std::string>> claims;  // at most kMaxClaims

  // The picked build folder and the running publication; its own two
  // mutexes guard it (publish/publish_state.hpp).
  publish::PublishState publish;

  // The last answer of signed_in_now, for the moments when the token cache is
  // held by another thread's call into the credential vault.
  std::atomic<bool> signed_in_hint{false};

  // Whether a sign-in may be kept behind a locked keyring: until a look for
  // a token found none there, the event loop's quick answer (signed out)
  // does not serve, for the page is to hear of the lock.
  std::atomic<bool> sign_in_may_be_locked{true};

  // Set by the first session look, which alone of the start's reads of the
  // credential vault may ask the user to unlock a locked keyring.
  std::atomic<bool> vault_asked{false};
};

// A base address without its trailing '/' characters.
std::string base_url(std::string_view address);

// Whether a user is signed in, without ever waiting for the service: the
// token cache when it is free (falling back to the credential vault, a local
// store), else the last answer while another thread holds the cache. The
// event-loop thread asks this instead of service::is_signed_in, whose wait for
// the cache would freeze the window for the length of a slow vault call.
bool signed_in_now(Client& client);

}  // namespace velmarix::app
