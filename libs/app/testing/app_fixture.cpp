/*
 * Builds the started back end that tests use. The constructor scripts the fake service's common
 * answers, can store tokens first so the user starts signed in, and makes the headless shell and
 * the handle pointed at the fake service. It then runs setup with the fixture's clock and token
 * store and keeps the Client it returns. The destructor takes this apart in order: it ends any
 * sign-in, stops the download worker, drops the handle before the Client, and waits for the
 * service client to go. call turns the bridge's callback into a wait with a time limit.
 */
#include "app/testing/app_fixture.hpp"

#include <future>
#include <thread>

#include "app/session.hpp"
#include "downloads/manager.hpp"
#include "service/testing/api_fixture.hpp"

namespace velmarix::app::testing {

using service::testing::FakeAnswer;

nlohmann::json profile_json(std::string_view id, bool ads) {
  return {{"id", id},
          {"email", "player@example.com"},
          {"display_name", "Player One"},
          {"roles", {"player"}},
          {"studios", nlohmann::json::array()},
          {"consent", {{"analytics", true}, {"ads", ads}, {"diagnostics", false}}},
          {"locale", nullptr}};
}

AppFixture::AppFixture(FixtureOptions options) {
  if (options.script_service) {
    service.set("GET", "/v1/meta", FakeAnswer::json(200, R"({"env":"local","simulated":[]})"));
    service.set("GET", "/v1/me", FakeAnswer::json(200, profile_json().dump()));
    service.set("POST", "/v1/dev/login", FakeAnswer::json(200, service::testing::token_answer("a-1", "r-1", 3600)));
    service.set("POST", "/v1/auth/client/revoke", FakeAnswer::json(200, "{}"));
    service.set("POST", "/v1/events", FakeAnswer::json(200, R"({"accepted":1})"));
    service.set("PUT", "/v1/me/consent", FakeAnswer::json(200, R"({"ok":true})"));
  }
  // The stored access token is valid until this Unix second; a test moves now past it to see it
  // expired, as the teardown test does with +10.
  if (options.signed_in) (void)tokens->save(service::StoredTokens{"a-0", 4102444800, "r-0"}, service::AskUser::no);
  shell = std::make_unique<HeadlessShell>(options.startup_urls);
  AppConfig config;
  config.api_base = service.base_url();
  config.web_base = service.base_url() + "/";
  app = std::make_unique<AppHandle>(*shell, config);
  SetupOptions setup_options;
  setup_options.state_dir = state_dir();
  setup_options.token_store = tokens;
  // A given factory replaces the in-memory tokens and gets the normalised API address, so a vault
  // entry can be named after the fake service.
  if (options.token_store) setup_options.token_store = options.token_store(base_url(config.api_base));
  // The lambda copies the shared pointer, so the clock stays valid for as long as the service
  // client keeps it, even after the fixture is gone.
  setup_options.api_options.clock = [now = now] { return now->load(); };
  setup_options.api_options.user_lock_wait = options.user_lock_wait;
  setup_options.start_background = options.start_background;
  setup_options.self_update = options.self_update;
  if (!setup_options.self_update.settings) {
    updater::UpdaterSettings disabled;
    disabled.current_version = config.version;
    setup_options.self_update.settings = disabled;
  }
  setup_options.self_update.start_schedule = options.start_background;
  auto started = setup(*app, setup_options);
  // A failed setup throws, so a constructed fixture always has a Client.
  if (!started) throw std::runtime_error("setup failed: " + started.error().message());
  client = *started;
}

AppFixture::~AppFixture() {
  std::weak_ptr<const service::ApiClient> api;
  if (client) {
    api = client->api;
    // Ends a browser sign-in that is still waiting, so its thread lets go of the Client.
    sign_in_cancel(*client);
    // The download worker holds the manager, and through it the service
    // client whose open connection would hold up the fake service's stop.
    client->manager->stop_for_restart();
  }
  // The run time's tasks end before the Client and the service go.
  app.reset();
  // The service member was declared first, so it is destroyed last, after this wait. The wait
  // polls every 5 ms for up to 120 s until the service client's last holder lets go.
  client.reset();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!api.expired() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Answer AppFixture::call(std::string command, nlohmann::json args, std::chrono::milliseconds limit) {
  // The promise is shared with the callback, so an answer that comes after the time limit still
  // has a live promise to land in.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  dispatch(*app,
           Invocation{std::move(command), std::move(args), [promise](Answer a) { promise->set_value(std::move(a)); }});
  // On timeout the answer is a JSON string, not an object, and is marked failed.
  if (future.wait_for(limit) != std::future_status::ready) return Answer{false, "\"no answer in time\""};
  return future.get();
}

}  // namespace velmarix::app::testing
