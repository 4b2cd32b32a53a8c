// The whole road of a player through the JSON-lines protocol of the headless
// driver against the fake service: development sign-in, the session, an
// install of a signed build from the fake storage, a verification, a play of
// the game until it ends, the uninstall and the sign-out.

#include <gtest/gtest.h>

#include <thread>

#include "app/json_lines.hpp"
#include "app/testing/app_fixture.hpp"
#include "service/testing/fake_storage.hpp"
#include "service/testing/served_build.hpp"
#include "content/testing/signed_install.hpp"
#include "content/testing/signing.hpp"
#include "content/testing/test_build.hpp"
#include "platform/mutex.hpp"

namespace velmarix::app {
namespace {

using nlohmann::json;
using testing::AppFixture;

using content::testing::kTestGameId;
constexpr std::string_view kBuild = "b1b1b1b1-0000-4000-8000-000000000001";

void publish(AppFixture& f, const content::VerifiedManifest& build) {
  service::testing::serve_channel_build(f.service, kTestGameId, "stable", build);
  service::testing::serve_manifest(f.service, build.manifest.build_id,
                                   content::testing::sign_with_local_key(build.envelope.manifest));
}

// The page's side of the protocol: writes request lines, reads answer lines.
class Lines {
 public:
  explicit Lines(AppFixture& f)
      : lines_(*f.app, *f.shell, [this](const std::string& line) {
          platform::MutexLock lock(mutex_);
          out_.push_back(line);
          cv_.notify_all();
        }) {}

  Answer call(const std::string& cmd, const json& args = json::object()) {
    int id = next_++;
    lines_.handle_line(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    platform::MutexLock lock(mutex_);
    Answer answer{false, "\"no answer\""};
    cv_.wait_for(mutex_, std::chrono::seconds(120), [&]() REQUIRES(mutex_) {
      for (const auto& line : out_) {
        json j = json::parse(line);
        if (j.contains("id") && j["id"] == id) {
          answer = Answer{j["ok"].get<bool>(), j["value"].dump()};
          return true;
        }
      }
      return false;
    });
    return answer;
  }

  void send(const json& line) { lines_.handle_line(line.dump()); }

  std::vector<json> events(std::string_view name) {
    platform::MutexLock lock(mutex_);
    std::vector<json> found;
    for (const auto& line : out_) {
      json j = json::parse(line);
      if (j.value("event", "") == name) found.push_back(j["payload"]);
    }
    return found;
  }

 private:
  platform::Mutex mutex_;
  platform::CondVar cv_;
  std::vector<std::string> out_ GUARDED_BY(mutex_);
  int next_ = 1;
  JsonLines lines_;
};

// Polls for up to two minutes: only a hang outlasts that, however loaded
// the machine.
bool polling(std::chrono::steady_clock::time_point until) { return std::chrono::steady_clock::now() < until; }
std::chrono::steady_clock::time_point two_minutes() {
  return std::chrono::steady_clock::now() + std::chrono::minutes(2);
}

// Polls the install list until the game shows `status`.
bool wait_for_status(Lines& f, std::string_view status) {
  for (const auto until = two_minutes(); polling(until);) {
    json list = json::parse(f.call("installs").json);
    if (!list.empty() && list[0]["state"]["status"] == status) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// The worker finishes its bookkeeping after the list shows the new state; a
// job asked for meanwhile is refused as busy, as the page would see it.
Answer call_when_idle(Lines& f, const std::string& command, const json& args) {
  Answer a;
  for (const auto until = two_minutes(); polling(until);) {
    a = f.call(command, args);
    if (a.ok || json::parse(a.json).value("code", "") != "busy") return a;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return a;
}

TEST(EndToEnd, SignInInstallVerifyPlayUninstallSignOut) {
  AppFixture fixture;
  auto& f = fixture;
  Lines page(fixture);
  // New installs go under the library folder chosen below.
  auto library = f.dir.path() / "library";
  setenv("VELMARIX_GAMES_DIR", (f.dir.path() / "games").c_str(), 1);
  service::testing::FakeStorage storage(f.service, f.dir.path() / "chunks");
  auto made = content::testing::TestBuild(f.dir.path() / "chunks", std::string(kBuild))
                  .game(std::string(kTestGameId))
                  .version("1.0.0")
                  .file("game.bin", content::testing::text_content(20000, 2))
                  .file("bin/game", "#!/bin/sh\necho played > \"$1\"\nexit 3\n")
                  .finish();
  // A Linux game: its program marked exec, started with one argument.
  for (auto& file : made.manifest.files) {
    if (file.path == "bin/game") file.mode = content::FileMode::Exec;
  }
  made.manifest.launch = content::Launch{"bin/game", {"played.txt"}, "."};
  auto build =
      content::verify_envelope(content::testing::sign_with_local_key(content::manifest_to_json(made.manifest).value()),
                               content::testing::local_trusted_keys())
          .value();
  publish(f, build);

  EXPECT_EQ(json::parse(page.call("session").json)["signed_in"], false);
  page.send({{"link", "velmarix://game/test-game"}});
  EXPECT_EQ(page.events("deep-link"), (std::vector<json>{json{{"slug", "test-game"}}}));
  EXPECT_EQ(page.call("take_pending_link").json, "\"test-game\"");
  page.send({{"pick", (f.dir.path() / "library").string()}});
  EXPECT_EQ(page.call("choose_library_folder").json, json((f.dir.path() / "library").string()).dump());
  ASSERT_EQ(page.call("dev_sign_in", {{"email", "player@example.com"}}).json, "null");
  json s = json::parse(page.call("session").json);
  EXPECT_EQ(s["signed_in"], true);
  EXPECT_EQ(s["user"]["id"], "u-1");

  json game = {{"id", kTestGameId}, {"slug", "test-game"}, {"title", "Test Game"}};
  Answer installed = page.call("install", {{"game", game}, {"channel", "stable"}});
  ASSERT_TRUE(installed.ok) << installed.json;
  ASSERT_TRUE(wait_for_status(page, "installed")) << page.call("installs").json;
  EXPECT_EQ(content::testing::read_all(library / "test-game" / "game.bin"), content::testing::text_content(20000, 2));
  EXPECT_FALSE(page.events("installs-changed").empty());
  EXPECT_TRUE(page.events("notice").empty());
  json list = json::parse(page.call("installs").json);
  EXPECT_EQ(list[0]["version"], "1.0.0");
  EXPECT_EQ(list[0]["build_id"], kBuild);

  ASSERT_EQ(call_when_idle(page, "verify", {{"gameId", kTestGameId}, {"channel", "stable"}}).json, "null");
  ASSERT_TRUE(wait_for_status(page, "installed"));
  // Every notice names its game, so that the page puts it in place of the
  // earlier one about that game: the verify's "all files verified" here.
  json verified;
  for (const auto until = two_minutes(); polling(until) && verified.is_null();) {
    for (const auto& n : page.events("notice")) {
      if (n["message"]["code"] == "files_verified") verified = n;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(verified["level"], "info");
  EXPECT_EQ(verified["game_id"], kTestGameId);
  // The game runs in its folder and ends with 3: a crash, shown as a notice,
  // and the entry is installed again.
  ASSERT_EQ(page.call("play", {{"gameId", kTestGameId}, {"channel", "stable"}}).json, "null");
  json crash;
  for (const auto until = two_minutes(); polling(until) && crash.is_null();) {
    for (const auto& n : page.events("notice")) {
      if (n["message"]["code"] == "game_crashed") crash = n;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(crash, (json{{"game_id", kTestGameId},
                         {"level", "error"},
                         {"message",
                          {{"code", "game_crashed"},
                           {"params", {{"exit_code", 3}, {"title", "Test Game"}}},
                           {"text", "Test Game closed unexpectedly (exit code 3)."}}}}));
  EXPECT_EQ(content::testing::read_all(library / "test-game" / "played.txt"), "played\n");
  ASSERT_TRUE(wait_for_status(page, "installed"));
  ASSERT_EQ(page.call("open_folder", {{"gameId", kTestGameId}, {"channel", "stable"}}).json, "null");
  EXPECT_EQ(f.shell->opened_folders().back(), library / "test-game");

  Answer removed = call_when_idle(page, "uninstall", {{"gameId", kTestGameId}, {"channel", "stable"}});
  ASSERT_TRUE(removed.ok) << removed.json;
  EXPECT_EQ(page.call("installs").json, "[]");
  EXPECT_FALSE(std::filesystem::exists(library / "test-game" / "game.bin"));

  ASSERT_EQ(page.call("sign_out").json, "null");
  EXPECT_EQ(json::parse(page.call("session").json)["signed_in"], false);
  EXPECT_EQ(json::parse(page.call("install", {{"game", game}, {"channel", "stable"}}).json)["code"],
            "sign_in_to_install");
}

}  // namespace
}  // namespace velmarix::app
