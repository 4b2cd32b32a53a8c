/*
 * Builds the running client from its state folder and returns it. It resolves and creates the
 * state folder, reads the install id, and makes the service client over a token store. The saved
 * settings then seed telemetry consent, the telemetry account and the download manager's library
 * folder. Only the folder, the install id and the service client can end start-up; later steps go
 * on whatever their outcome. The Client is filled and registered with the handle after the
 * first-open record and the background thread, and start-up links are handled last.
 * install_exit_handler reaches the registered Client through the handle's link when the shell
 * exits.
 */
#include "app/setup.hpp"

#include "app/game_link.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "app/state_dir.hpp"
#include "service/vault_token_store.hpp"
#include "downloads/manager.hpp"
#include "downloads/service_backend.hpp"
#include "downloads/ui_events.hpp"
#include "telemetry/session_store.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::app {
namespace {

// The client name under which the vault token store is shared by the user's processes, together
// with the API address and the state folder.
constexpr const char* kVaultClient = "launcher";

}  // namespace

content::Result<std::shared_ptr<Client>> setup(AppHandle& app, SetupOptions options) {
  std::filesystem::path state_dir;
  // A given folder skips state_dir(), and with it the check that sets aside a folder marked for
  // another environment.
  if (options.state_dir) {
    state_dir = *options.state_dir;
  } else {
    auto resolved = velmarix::app::state_dir();
    if (!resolved) return std::unexpected(resolved.error());
    state_dir = std::move(*resolved);
  }
  std::error_code ec;
  // An existing folder is no error; a file standing anywhere on the path makes this fail and ends
  // start-up.
  std::filesystem::create_directories(state_dir, ec);
  if (ec) return std::unexpected(content::io_error(state_dir, ec));
  auto install_id = load_install_id(state_dir);
  if (!install_id) return std::unexpected(install_id.error());

  std::string api_url = base_url(app.config().api_base);
  std::string web_url = base_url(app.config().web_base);
  std::string user_agent = "velmarix-client/" + app.config().version;
  std::shared_ptr<service::TokenStore> store = options.token_store;
  if (!store) store = service::VaultTokenStore::shared_by_user_processes(kVaultClient, api_url, state_dir);
  auto api = service::new_api_client(api_url, user_agent, service::Credentials{service::Credentials::Stored{store}},
                                     options.api_options);
  // A rejected address (for example one neither secure nor local) ends start-up here, before any
  // settings are read.
  if (!api) return std::unexpected(api.error());
  auto backend = std::make_shared<downloads::ServiceBackend>(*api);

  // This never fails: a missing or damaged file gives defaults.
  Settings settings = load_settings(state_dir);

  auto telemetry = telemetry::Telemetry::open(state_dir, *install_id, app.config().version);
  telemetry->consent_analytics.store(settings.share_play_data);
  // With no saved last user, telemetry runs with no account.
  telemetry->set_account(settings.last_user ? std::optional<std::string>(settings.last_user->id) : std::nullopt);

  auto sessions = telemetry::SessionStore::open(state_dir);
  // Play sessions left by an earlier run are recovered into telemetry before the download manager
  // is handed the same session store.
  telemetry::recover_play_sessions(*sessions, *telemetry);

  // The download worker and the session monitor's threads outlive the
  // handle: they reach the window through its link.
  auto ui = std::make_shared<downloads::EmittingUiEvents>(
      [link = app.link()](std::string_view event, const nlohmann::json& payload) { link->emit(event, payload); });

  auto manager = downloads::Manager::create(state_dir, backend, telemetry, sessions, ui);
  // The library folder is set before the worker starts.
  manager->set_library_dir(settings.library_dir);
  // The worker thread is never joined; stop_for_restart, called from the exit handler, is what
  // stops it.
  downloads::start_worker(manager).detach();

  // The event is recorded once, and the flag is saved with all other settings kept. A failed save
  // is ignored, so the event is recorded again on the next start.
  if (!settings.first_opened) {
    telemetry->record("client.first_opened", std::nullopt, std::nullopt, nlohmann::json::object());
    settings.first_opened = true;
    (void)save_settings(state_dir, settings);
  }

  auto client = std::make_shared<Client>();
  client->api = *api;
  client->manager = manager;
  client->telemetry = telemetry;
  client->state_dir = state_dir;
  client->install_id = *install_id;
  client->api_url = api_url;
  client->web_url = web_url;
  // Moved in only after first_opened has been updated, so the Client holds what was saved.
  client->settings.set(std::move(settings));
  listen_for_session_changes(app, client);

  app.manage(make_self_update(app, state_dir, web_url, options.self_update));

  if (options.start_background) start_background_thread(client, options.background);

  // Registration comes last, so a start-up that failed earlier leaves handle.client() empty, and
  // the exit handler then stops nothing.
  app.manage(client);

  // Deep links are handled only once the Client is registered and can be found through the handle.
  for (const auto& url : app.shell().startup_urls()) handle_deep_link(app, url);
  return client;
}

void install_exit_handler(AppHandle& app) {
  // A shell may outlive the handle and run its exit hooks after it.
  app.shell().on_exit([link = app.link()] {
    (void)link->with([](AppHandle& handle) {
      if (auto client = handle.client()) client->manager->stop_for_restart();
    });
  });
}

}  // namespace velmarix::app
