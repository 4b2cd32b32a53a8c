// ServiceBackend against the fake service over loopback, alone and under a
// whole manager.

#include "downloads/service_backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "content/manifest.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/testing/fake_storage.hpp"
#include "service/testing/served_build.hpp"
#include "install/testing/install_fixture.hpp"
#include "content/testing/signing.hpp"
#include "downloads/testing/manager_fixture.hpp"
#include "install/registry.hpp"

namespace velmarix::downloads {
namespace {

namespace fs = std::filesystem;
using service::testing::FakeAnswer;
using service::testing::FakeService;
using testing::kBuild1;
using testing::kBuild2;
using testing::kGame;

struct Service {
  FakeService service;
  service::testing::FakeStorage storage;
  service::ApiClientPtr api;
  std::shared_ptr<ServiceBackend> backend;

  explicit Service(const fs::path& store, service::Credentials credentials = {service::Credentials::Token{"t0ken"}},
                   service::ApiClientOptions options = {})
      : storage(service, store),
        api(service::testing::client_for(service, std::move(credentials), std::move(options))),
        backend(std::make_shared<ServiceBackend>(api)) {}

  static std::string channel_path(std::string_view channel = "stable") {
    return "/v1/games/" + std::string(kGame) + "/channels/" + std::string(channel) + "/build?platform=linux-x86_64";
  }

  // The build current on the channel, with its manifest signed by `signed_build` (the same one by default).
  void publish(const content::VerifiedManifest& build, const content::VerifiedManifest* signed_build = nullptr) {
    const auto& text = (signed_build ? *signed_build : build).envelope.manifest;
    service::testing::serve_channel_build(service, kGame, "stable", build);
    service::testing::serve_manifest(service, build.manifest.build_id, content::testing::sign_with_local_key(text));
  }
};

TEST(ServiceBackendEndToEnd, manager_installs_and_checks_updates_through_the_service) {
  testing::ManagerFixture f;
  Service s(f.store);
  const auto v1 = f.build(kBuild1, "1.0.0");
  s.publish(v1);
  f.backend.reset();
  f.manager = Manager::create(f.state, s.backend, f.telemetry, f.sessions, f.ui);
  f.manager->set_library_dir(f.library);
  f.worker = start_worker(f.manager);

  ASSERT_TRUE(f.manager->install(testing::ManagerFixture::game(), "stable"));
  ASSERT_TRUE(f.wait_for_state<InstallState::Installed>(f.key()));
  ASSERT_TRUE(f.wait_idle());
  EXPECT_EQ(f.manager->entry(f.key())->build_id, std::string(kBuild1));
  EXPECT_EQ(content::testing::read_all(f.library / "test-game" / "data" / "a.pak"),
            content::testing::text_content(20000, 2));
  EXPECT_FALSE(s.storage.downloaded().empty());
  EXPECT_EQ(s.service.requests_to("GET", Service::channel_path()).size(), 1u);

  const auto v2 = f.build(kBuild2, "2.0.0", "new");
  s.publish(v2);
  f.manager->refresh();
  auto state = f.state_of(f.key());
  ASSERT_TRUE(state && state->is<InstallState::UpdateAvailable>());
  EXPECT_EQ(state->get_if<InstallState::UpdateAvailable>()->version, "2.0.0");
}

// A manager whose backend is the service's, with its worker started.
void start_over_service(testing::ManagerFixture& f, const Service& s) {
  f.backend.reset();
  f.manager = Manager::create(f.state, s.backend, f.telemetry, f.sessions, f.ui);
  f.manager->set_library_dir(f.library);
  f.worker = start_worker(f.manager);
}

bool wait_for_request(const FakeService& service, const std::string& method, const std::string& target) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!service.requests_to(method, target).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(ServiceBackendStall, a_cancel_ends_a_job_whose_request_the_service_keeps_waiting) {
  // The service keeps one request of the job waiting for longer than the
  // client's two-minute request time out.
  struct Case {
    const char* request;
    std::string method;
    std::string target;
  };
  const std::string build_path = "/v1/builds/" + std::string(kBuild1);
  const Case cases[] = {
      {"channel build", "GET", Service::channel_path()},
      {"manifest", "GET", build_path + "/manifest"},
      {"chunk addresses", "POST", build_path + "/chunks/download-urls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    testing::ManagerFixture f;
    Service s(f.store);
    s.publish(f.build(kBuild1, "1.0.0"));
    // The answer stalls for the whole test: a cancel that waited for it
    // would leave the game listed past the wait below.
    FakeAnswer stalled = FakeAnswer::error(503, "busy", "later");
    stalled.delay = std::chrono::hours(1);
    s.service.push(c.method, c.target, stalled);
    start_over_service(f, s);

    ASSERT_TRUE(f.manager->install(testing::ManagerFixture::game(), "stable"));
    ASSERT_TRUE(wait_for_request(s.service, c.method, c.target));
    f.manager->cancel(kGame, "stable");
    ASSERT_TRUE(f.ui->wait_until([&] { return !f.manager->entry(f.key()); }, std::chrono::seconds(120)))
        << "the game stays listed after its cancel";
    ASSERT_TRUE(f.wait_idle());
    EXPECT_TRUE(f.ui->notices().empty()) << f.ui->notices().front().message.text;
    EXPECT_TRUE(install::load_registry(f.state / "installs.json")->installs.empty());
  }
}

TEST(ServiceBackendStall, workers_take_the_failure_of_an_address_request_they_waited_for) {
  // Every address request stalls past the client's time out: the workers
  // queued behind the first one do not ask again, each for a time out more.
  testing::ManagerFixture f;
  service::ApiClientOptions options;
  options.timeouts.request = std::chrono::milliseconds(500);
  Service s(f.store, {service::Credentials::Token{"t0ken"}}, options);
  s.publish(f.build(kBuild1, "1.0.0"));
  const std::string target = "/v1/builds/" + std::string(kBuild1) + "/chunks/download-urls";
  FakeAnswer stalled = FakeAnswer::error(503, "busy", "later");
  stalled.delay = std::chrono::seconds(20);
  s.service.set("POST", target, stalled);
  start_over_service(f, s);

  ASSERT_TRUE(f.manager->install(testing::ManagerFixture::game(), "stable"));
  ASSERT_TRUE(f.wait_for_state<InstallState::Paused>(f.key()));
  ASSERT_TRUE(f.wait_idle());
  EXPECT_EQ(f.manager->entry(f.key())->error->code, "download_interrupted");
  EXPECT_EQ(s.service.requests_to("POST", target).size(), 1u);
}

TEST(ServiceBackendStall, a_download_that_stalls_waits_for_the_network_and_ends_installed) {
  testing::ManagerFixture f;
  Service s(f.store);
  // A dropped connection sends nothing: only the stall bound ends it.
  s.backend = std::make_shared<ServiceBackend>(s.api, std::chrono::milliseconds(1000));
  s.publish(f.build(kBuild1, "1.0.0"));
  s.storage.stall_next(1, 61);
  start_over_service(f, s);

  // The row is looked at as each change is told, on the thread that tells
  // it: a poll that a loaded machine holds back can miss a short wait.
  platform::Mutex mutex;
  std::optional<InstallView> waiting;
  const testing::ScopedObserver observer(*f.ui, [&] {
    const auto views = f.manager->installs();
    if (views.size() != 1u) return;
    const auto* downloading = views[0].state.get_if<InstallState::Downloading>();
    platform::MutexLock lock(mutex);
    if (downloading && downloading->waiting_for_network) waiting = views[0];
  });
  ASSERT_TRUE(f.manager->install(testing::ManagerFixture::game(), "stable"));
  ASSERT_TRUE(f.wait_for_state<InstallState::Installed>(f.key()));
  ASSERT_TRUE(f.wait_idle());
  platform::MutexLock lock(mutex);
  ASSERT_TRUE(waiting) << "the row never said it waits for the network";
  const auto state = base::json::write(waiting->state);
  EXPECT_TRUE(state.starts_with(R"({"status":"downloading","progress":)")) << state;
  EXPECT_TRUE(state.ends_with(R"(,"waiting_for_network":true})")) << state;

  EXPECT_EQ(content::testing::read_all(f.library / "test-game" / "data" / "b.pak"),
            content::testing::random_content(9000, 3));
  EXPECT_FALSE(f.manager->entry(f.key())->error);
  EXPECT_EQ(f.manager->entry(f.key())->network_waits, 0u);  // every wait ended
}

// Every transfer stalls, and each attempt after that is dropped at once, as
// on a network that drops every packet while the connections in flight stay
// open: the job gives up no sooner than three stall bounds after the bytes
// stopped, and the row says it waits for the network from the first stall
// until then, not for the moment three quick attempts take.
TEST(ServiceBackendStall, a_job_whose_network_drops_everything_waits_as_long_as_the_row_says) {
  testing::ManagerFixture f;
  Service s(f.store);
  constexpr auto kStall = std::chrono::milliseconds(2000);
  s.backend = std::make_shared<ServiceBackend>(s.api, kStall);
  const auto build = f.build(kBuild1, "1.0.0");
  s.publish(build);
  // The first transfer of each of the manager's eight workers.
  s.storage.stall_next(static_cast<int>(std::min<std::size_t>(8, build.manifest.chunks.size())), 61);
  s.storage.drop_next(1'000'000);
  start_over_service(f, s);

  using Clock = std::chrono::steady_clock;
  // The row waits from the first stall until the transfers end; it may show
  // the download without the wait for the moment between the engine's
  // failure and the pause. It is looked at as each change is told, on the
  // thread that tells it: a poll that a loaded machine holds back sees the
  // wait begin late, and the wait shorter than it was.
  platform::Mutex mutex;
  std::optional<Clock::time_point> first_wait, wait_ended, paused_at;
  const testing::ScopedObserver observer(*f.ui, [&] {
    const auto views = f.manager->installs();
    if (views.size() != 1u) return;
    const auto now = Clock::now();
    const auto* downloading = views[0].state.get_if<InstallState::Downloading>();
    platform::MutexLock lock(mutex);
    if (views[0].state.is<InstallState::Paused>() && !paused_at) paused_at = now;
    if (paused_at) return;
    if (downloading && downloading->waiting_for_network && !first_wait) first_wait = now;
    if (downloading && !downloading->waiting_for_network && first_wait && !wait_ended) wait_ended = now;
  });
  ASSERT_TRUE(f.manager->install(testing::ManagerFixture::game(), "stable"));
  // Waited for as the observer sees it: the manager's own state turns to
  // paused a moment before the change is told.
  ASSERT_TRUE(f.ui->wait_until([&] {
    platform::MutexLock lock(mutex);
    return paused_at.has_value();
  })) << "the row never showed the job paused";
  ASSERT_TRUE(f.wait_idle());
  platform::MutexLock lock(mutex);
  ASSERT_TRUE(first_wait) << "the row never said it waits for the network";
  // Three bounds after the last byte, the first of which passed before the
  // wait began (and is seen up to a second late): well over one bound of
  // waiting, where three quick attempts took a second.
  EXPECT_GE(wait_ended.value_or(*paused_at) - *first_wait, kStall + kStall / 4);
  EXPECT_EQ(f.manager->entry(f.key())->error->code, "download_interrupted");
  EXPECT_EQ(f.manager->entry(f.key())->network_waits, 0u);
}

TEST(ServiceBackendManifest, refuses_a_manifest_of_another_build) {
  platform::testing::TempDir tmp;
  Service s(tmp.path() / "store");
  content::testing::TestBuild a(tmp.path() / "store", std::string(kBuild1));
  a.game(std::string(kGame)).file("x", "x");
  content::testing::TestBuild b(tmp.path() / "store", std::string(kBuild2));
  b.game(std::string(kGame)).file("y", "y");
  const auto build_a = a.finish();
  const auto build_b = b.finish();
  s.publish(build_a, &build_b);
  auto latest = s.backend->latest_manifest(kGame, "stable", nullptr);
  ASSERT_FALSE(latest);
  ASSERT_TRUE(latest.error().is<content::DepotError::Signature>());
  EXPECT_EQ(latest.error().get_if<content::DepotError::Signature>()->text,
            "the signed manifest belongs to another game or build");
  EXPECT_EQ(s.service.request_count(), 2u);
}

TEST(ServiceBackendManifest, passes_service_refusals_on) {
  platform::testing::TempDir tmp;
  Service s(tmp.path() / "store");
  s.service.set("GET", Service::channel_path(), FakeAnswer::error(404, "not_found", "no such channel"));
  auto latest = s.backend->latest_manifest(kGame, "stable", nullptr);
  ASSERT_FALSE(latest);
  ASSERT_TRUE(latest.error().is<content::DepotError::Server>());
  EXPECT_EQ(latest.error().get_if<content::DepotError::Server>()->status, 404);
}

TEST(ServiceBackendHeartbeat, outcome_by_answer) {
  const std::string id = "0190a8f0-0000-7000-8000-000000000001";
  const std::string path = "/v1/play-sessions/" + id + "/heartbeat";
  struct Case {
    FakeAnswer answer;
    HeartbeatOutcome outcome;
  };
  FakeAnswer closed;
  closed.close_without_answer = true;
  const std::vector<Case> cases = {
      {FakeAnswer::bytes(204, ""), HeartbeatOutcome::Sent},
      {FakeAnswer::json(200, "{}"), HeartbeatOutcome::Sent},
      {FakeAnswer::error(404, "not_found", "no session"), HeartbeatOutcome::UnknownSession},
      {FakeAnswer::error(410, "gone", "ended"), HeartbeatOutcome::Failed},
      {FakeAnswer::error(500, "internal", "boom"), HeartbeatOutcome::Failed},
      {FakeAnswer::bytes(200, "not json"), HeartbeatOutcome::Failed},
      {closed, HeartbeatOutcome::Failed},
  };
  platform::testing::TempDir tmp;
  for (const auto& c : cases) {
    Service s(tmp.path() / "store");
    s.service.set("POST", path, c.answer);
    EXPECT_EQ(s.backend->heartbeat(id), c.outcome) << c.answer.status;
    ASSERT_EQ(s.service.requests_to("POST", path).size(), 1u);
    EXPECT_EQ(s.service.requests_to("POST", path)[0].header("authorization"), "Bearer t0ken");
  }
}

TEST(ServiceBackendHeartbeat, sends_nothing_signed_out_or_for_an_id_that_is_not_a_uuid) {
  platform::testing::TempDir tmp;
  Service signed_out(tmp.path() / "store", service::Credentials{});
  EXPECT_EQ(signed_out.backend->heartbeat("0190a8f0-0000-7000-8000-000000000001"), HeartbeatOutcome::Failed);
  EXPECT_EQ(signed_out.service.request_count(), 0u);

  Service s(tmp.path() / "store");
  for (const char* id : {"abc", "../../v1/me", ""}) {
    EXPECT_EQ(s.backend->heartbeat(id), HeartbeatOutcome::Failed) << id;
  }
  EXPECT_EQ(s.service.request_count(), 0u);
}

TEST(ServiceBackendKeys, answers_the_built_in_keys) {
  platform::testing::TempDir tmp;
  Service s(tmp.path() / "store");
  auto keys = s.backend->trusted_keys();
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->size(), content::trusted_keys()->size());
  EXPECT_EQ(s.service.request_count(), 0u);
}

TEST(EmittingUiEvents, payloads) {
  std::vector<std::pair<std::string, std::string>> emitted;
  EmittingUiEvents ui([&](std::string_view event, const nlohmann::json& payload) {
    emitted.emplace_back(std::string(event), payload.dump());
  });
  ui.installs_changed();
  ui.notice("error", ui::ui_error("busy", "Wait for the current operation to finish."), "g-1");
  ui.notice("info", ui::ui_error("signed_out", "Signed out."), "");
  EXPECT_EQ(
      emitted,
      (std::vector<std::pair<std::string, std::string>>{
          {"installs-changed", "null"},
          {"notice",
           R"({"game_id":"g-1","level":"error","message":{"code":"busy","text":"Wait for the current operation to finish."}})"},
          {"notice", R"({"level":"info","message":{"code":"signed_out","text":"Signed out."}})"}}));
}

}  // namespace
}  // namespace velmarix::downloads
