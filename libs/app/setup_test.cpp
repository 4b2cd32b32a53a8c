#include "app/setup.hpp"

#include <gtest/gtest.h>

#include "app/background.hpp"
#include "app/testing/app_fixture.hpp"
#include "app/testing/manual_start.hpp"
#include "downloads/manager.hpp"
#include "platform/file.hpp"
#include "platform/runtime_folder.hpp"
#include "content/write_file_atomic.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::app {
namespace {

using nlohmann::json;
using testing::AppFixture;
using testing::ManualStart;

std::size_t queued_named(const telemetry::Telemetry& t, std::string_view name) {
  std::size_t n = 0;
  for (const auto& q : t.queued()) n += q.event.value("name", "") == name ? 1 : 0;
  return n;
}

TEST(Setup, FirstStartRecordsFirstOpenedOnce) {
  AppFixture first;
  EXPECT_EQ(queued_named(*first.client->telemetry, "client.first_opened"), 1u);
  Settings saved = load_settings(first.state_dir());
  EXPECT_TRUE(saved.first_opened);

  // A second start on the same state folder records nothing.
  ManualStart second(first.service.base_url(), first.service.base_url(), first.state_dir());
  second.options.token_store = first.tokens;
  auto again = second.start();
  ASSERT_TRUE(again);
  EXPECT_EQ(queued_named(*(*again)->telemetry, "client.first_opened"), 1u);  // the first start's, still queued
  (*again)->manager->stop_for_restart();
}

// A damaged first_opened makes the next start record it again; that save
// must keep the folder and the consent answers.
TEST(Setup, FirstOpenedRecordKeepsTheOtherSettings) {
  platform::testing::TempDir dir;
  auto state = dir.path() / "state";
  Settings before;
  before.consent_asked_accounts = {"u-1"};
  before.share_play_data = true;
  before.library_dir = dir.path() / "lib";
  ASSERT_TRUE(save_settings(state, before));
  auto text = platform::read_small_file(state / "settings.json");
  ASSERT_TRUE(text && *text);
  std::string damaged = **text;
  damaged.replace(damaged.find("\"first_opened\": false"), 21, "\"first_opened\": 0");
  ASSERT_TRUE(content::write_file_atomic(state / "settings.json", damaged));

  service::testing::FakeService service;
  ManualStart start(service.base_url(), service.base_url(), state);
  auto client = start.start();
  ASSERT_TRUE(client);
  Settings after = load_settings(state);
  EXPECT_TRUE(after.first_opened);
  EXPECT_EQ(after.consent_asked_accounts, before.consent_asked_accounts);
  EXPECT_TRUE(after.share_play_data);
  EXPECT_EQ(after.library_dir, before.library_dir);
  EXPECT_TRUE((*client)->telemetry->consent_analytics.load());
  (*client)->manager->stop_for_restart();
}

// Every process of the user that shares the sign-in (the client, the driver
// with a --state-dir of its own, one started with another XDG_STATE_HOME)
// takes its turn to renew it at one lock: named after the vault entry, in
// the user's runtime folder, whatever the state folder.
TEST(Setup, ProcessesWithTheirOwnStateFoldersShareOneSignInLock) {
  platform::testing::TempDir dir;
  service::testing::FakeService service;
  std::vector<std::filesystem::path> locks;
  for (const char* name : {"one", "two"}) {
    ManualStart start(service.base_url(), service.base_url(), dir.path() / name / "state");
    start.options.token_store = nullptr;  // the client's own store, in the credential vault
    auto client = start.start();
    ASSERT_TRUE(client);
    auto lock = (*client)->api->store()->lock_file();
    ASSERT_TRUE(lock && *lock);
    locks.push_back(**lock);
    (*client)->manager->stop_for_restart();
  }
  EXPECT_EQ(locks[0], locks[1]);
  auto runtime = platform::user_runtime_folder();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(locks[0].parent_path(), *runtime);
}

TEST(Setup, CreatesMissingParentsAndFailsOnAFileInTheWay) {
  platform::testing::TempDir dir;
  service::testing::FakeService service;
  ManualStart start(service.base_url(), service.base_url(), dir.path() / "file" / "state");
  ASSERT_TRUE(content::write_file_atomic(dir.path() / "file", "x"));
  auto refused = start.start();
  EXPECT_FALSE(refused);
  EXPECT_FALSE(start.app->client());
  start.options.state_dir = dir.path() / "a" / "b" / "state";
  auto made = start.start();
  ASSERT_TRUE(made);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "a" / "b" / "state" / "install_id"));
  (*made)->manager->stop_for_restart();
}

TEST(Setup, AddressThatIsNeitherSecureNorLocalEndsStartUp) {
  platform::testing::TempDir dir;
  ManualStart start("http://example.com", "", dir.path());
  EXPECT_FALSE(start.start());
}

TEST(ClientState, BaseUrl) {
  EXPECT_EQ(base_url("https://a.example//"), "https://a.example");
  EXPECT_EQ(base_url("https://a.example"), "https://a.example");
  EXPECT_EQ(base_url("///"), "");
}

TEST(Background, UploadsAndChecksUpdatesOnEveryTwentiethPass) {
  testing::FixtureOptions options;
  options.signed_in = true;
  AppFixture f(options);
  f.call("session");
  for (std::uint64_t pass = 0; pass < 41; ++pass) background_pass(*f.client, pass);
  // The first_opened event went out on the first pass; later passes had
  // nothing to send.
  EXPECT_EQ(f.service.requests_to("POST", "/v1/events").size(), 1u);
  EXPECT_TRUE(f.client->telemetry->queued().empty());
}

TEST(Background, SignedOutStillSendsFirstOpened) {
  AppFixture f;
  background_pass(*f.client, 0);
  auto uploads = f.service.requests_to("POST", "/v1/events");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_NE(uploads[0].body.find("client.first_opened"), std::string::npos);
}

TEST(ExitHandling, StopsTheDownloadManager) {
  AppFixture f;
  install_exit_handler(*f.app);
  f.shell->exit();
  // Nothing is queued any more once stopped; the call answers at once.
  EXPECT_EQ(f.call("installs").json, "[]");
}

}  // namespace
}  // namespace velmarix::app
