// The client's update manifest on the web host: where no release of the
// client is published, the client's own check finds it up to date, not
// failed; once one is, it is served as published.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "local-service/testing/service_fixture.hpp"
#include "updater/build_settings.hpp"
#include "updater/client_updater.hpp"

namespace velmarix::local_service {
namespace {

namespace fs = std::filesystem;

// The status the client's own check ends in, as its settings page shows it.
std::string checked_status(const std::string& web_base) {
  auto settings = updater::build_updater_settings(web_base);
  // A build of any environment: the local service answers over plain http.
  settings.local_build = true;
  std::string last;
  updater::ClientUpdater client(std::move(settings), [&last](const std::string& json) { last = json; });
  client.check_client_update();
  return last;
}

TEST(ClientReleaseTest, with_no_client_release_published_the_client_is_up_to_date) {
  testing::ServiceFixture f;
  auto web = f.raw_web();
  auto manifest = web.Get("/releases/client/stable/latest.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 204);
  EXPECT_EQ(manifest->body, "");
  auto snapshot = nlohmann::json::parse(checked_status(f.service().web_base()));
  EXPECT_EQ(snapshot["status"], "up_to_date") << snapshot.dump();
  EXPECT_FALSE(snapshot.contains("message")) << snapshot.dump();

  // Only the manifest says "nothing published": any other file that is
  // not there is still not found.
  for (const char* path : {"/releases/client/stable/velmarix-0.2.4.tar.zst", "/releases/client/latest.json",
                           "/releases/client/stable/beta/latest.json", "/releases/latest.json"}) {
    SCOPED_TRACE(path);
    auto missing = web.Get(path);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
  }
}

TEST(ClientReleaseTest, a_published_manifest_is_served_as_published) {
  testing::ServiceFixture f;
  const fs::path stable = f.root() / "data" / "releases" / "client" / "stable";
  fs::create_directories(stable);
  const std::string published = R"({"version":"0.0.1","platforms":{}})";
  std::ofstream(stable / "latest.json") << published;
  auto manifest = f.raw_web().Get("/releases/client/stable/latest.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->body, published);
  // An older release than the client's is no update either.
  auto snapshot = nlohmann::json::parse(checked_status(f.service().web_base()));
  EXPECT_EQ(snapshot["status"], "up_to_date") << snapshot.dump();
}

}  // namespace
}  // namespace velmarix::local_service
