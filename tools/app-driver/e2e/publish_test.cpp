// A studio publishes a folder as a new build from the client, the service is
// restarted, and a client of the studio installs and plays that build, which
// a player may not install; and every refusal of a publication reaches the
// client as its code.

#include <sys/wait.h>

#include <fstream>

#include "content/hash_file.hpp"
#include "content/testing/test_build.hpp"
#include "e2e_fixture.hpp"

namespace velmarix::e2e {
namespace {

namespace fs = std::filesystem;

TEST(Publish, AFolderPublishedFromTheClientInstallsForItsStudioAfterARestart) {
  E2eFixture f;
  const std::string game = f.game_id("hollow-signal");
  const fs::path folder = f.root() / "hollow-build";
  // The publishing form lists a Linux build's programs: its files with an
  // execute bit.
  write_file(folder / "hollow",
             "#!/bin/sh\ncd \"$(dirname \"$0\")\" || exit 1\ncat data/motd.txt > played.txt\nexit 0\n");
  fs::permissions(folder / "hollow", fs::perms::owner_exec, fs::perm_options::add);
  write_file(folder / "data" / "motd.txt", "static on every channel\n");
  write_file(folder / "data" / "town.bin", content::testing::random_content(1500 * 1024, 7));

  {
    auto studio = f.client("creator");
    ASSERT_TRUE(sign_in_as(*studio, local_service::kCreatorEmail).ok) << studio->diagnostics();
    studio->send({{"pick", folder.string()}});
    Reply picked = studio->call("workshop_pick_folder");
    ASSERT_TRUE(picked.ok) << picked;
    EXPECT_EQ(picked.value["files"], 3);
    EXPECT_EQ(picked.value["exes"], json::array({"hollow"}));
    Reply pushed = studio->call("workshop_push", {{"request",
                                                   {{"folder_token", picked.value["token"]},
                                                    {"game_id", game},
                                                    {"slug", "hollow-signal"},
                                                    {"channel", "stable"},
                                                    {"version", "0.1.0"},
                                                    {"exe", "hollow"},
                                                    {"charter_version", "2026-01"}}}});
    ASSERT_TRUE(pushed.ok) << pushed;
    auto end = studio->wait_event("workshop-push", 0, [](const json& e) { return e.value("state", "") != "running"; });
    ASSERT_TRUE(end) << studio->diagnostics();
    ASSERT_EQ((*end)["state"], "done") << end->dump();
    EXPECT_EQ((*end)["result"]["promoted"], true);
    EXPECT_EQ((*end)["result"]["chunks_uploaded"], (*end)["result"]["chunks_total"]);
    EXPECT_EQ(studio->exit(), 0);
  }
  const content::Manifest published = f.channel_manifest(game, "stable");
  EXPECT_EQ(published.version, "0.1.0");

  // The build outlives the service. The game is a draft: a player's install
  // is refused as a game that is not available, a member of its studio
  // installs it.
  f.start_service();
  const json hollow = {{"id", game}, {"slug", "hollow-signal"}, {"title", "Hollow Signal"}};
  {
    auto outsider = f.client("outsider");
    ASSERT_TRUE(sign_in_as(*outsider, local_service::kPlayerEmail).ok) << outsider->diagnostics();
    outsider->send({{"pick", (f.root() / "outsider-library").string()}});
    ASSERT_TRUE(outsider->call("choose_library_folder").ok);
    ASSERT_TRUE(outsider->call("install", {{"game", hollow}, {"channel", "stable"}}).ok);
    auto notice = outsider->wait_event("notice", 0);
    ASSERT_TRUE(notice) << outsider->diagnostics();
    EXPECT_EQ((*notice)["level"], "error");
    EXPECT_EQ((*notice)["message"]["code"], "game_unavailable") << notice->dump();
    EXPECT_FALSE(fs::exists(f.root() / "outsider-library" / "hollow-signal" / "hollow"));
    EXPECT_EQ(outsider->exit(), 0);
  }
  auto player = f.client("member");
  ASSERT_TRUE(sign_in_as(*player, local_service::kCreatorEmail).ok) << player->diagnostics();
  const fs::path library = f.root() / "library";
  player->send({{"pick", library.string()}});
  ASSERT_TRUE(player->call("choose_library_folder").ok);
  Reply installed = player->call("install", {{"game", hollow}, {"channel", "stable"}});
  ASSERT_TRUE(installed.ok) << installed;
  auto list = player->wait_installs([&](const json& l) { return entry_status(l, game) == "installed"; });
  ASSERT_TRUE(list) << list.error().dump() << player->diagnostics();
  EXPECT_EQ(install_entry(*list, game)["version"], "0.1.0");
  EXPECT_EQ(install_entry(*list, game)["build_id"], published.build_id);
  const fs::path dir = library / "hollow-signal";
  for (const char* file : {"hollow", "data/motd.txt", "data/town.bin"}) {
    EXPECT_EQ(content::hash_file(dir / file).value_or("?"), content::hash_file(folder / file).value_or("!")) << file;
  }

  // Its program was published as a program and runs as one.
  ASSERT_TRUE(player->call("play", {{"gameId", game}, {"channel", "stable"}}).ok);
  list = player->wait_installs([&](const json& l) { return entry_status(l, game) == "installed"; });
  ASSERT_TRUE(list);
  EXPECT_TRUE(player->events("notice").empty()) << player->diagnostics();
  std::ifstream played(dir / "played.txt");
  std::string line;
  std::getline(played, line);
  EXPECT_EQ(line, "static on every channel");
  EXPECT_EQ(player->exit(), 0);
}

// A build folder with the program "run" and 200 KiB of data made from `seed`.
void write_build_folder(const fs::path& folder, std::uint64_t seed) {
  write_run_program(folder);
  write_file(folder / "data.bin", content::testing::random_content(200 * 1024, seed));
}

TEST(Publish, EveryRefusalOfAPublicationReachesTheClient) {
  E2eFixture f;
  const fs::path folder = f.root() / "build";
  write_build_folder(folder, 3);
  const auto db = f.data_dir() / "velmarix.db";
  auto set = [&](const std::string& sql, const std::vector<std::string>& params = {}) {
    local_service::testing::database_run(db, sql, params);
  };
  const std::string hollow = f.game_id("hollow-signal");

  auto creator = f.client("creator");
  ASSERT_TRUE(sign_in_as(*creator, local_service::kCreatorEmail).ok) << creator->diagnostics();
  const std::string created_at =
      f.query("SELECT created_at FROM users WHERE email = ?", {local_service::kCreatorEmail}).at(0).at(0);
  struct Case {
    std::string name;
    std::string setup;  // run before, with the creator's e-mail as its parameter
    std::string undo;
    std::string code;
  };
  const Case cases[] = {
      {"revoked", "UPDATE studios SET publish_access = 'revoked' WHERE slug = 'emberlight' AND ? <> ''",
       "UPDATE studios SET publish_access = 'approved' WHERE slug = 'emberlight' AND ? <> ''", "publish_closed"},
      {"new account", "UPDATE users SET created_at = CAST(strftime('%s', 'now') AS INTEGER) - 3600 WHERE email = ?",
       "UPDATE users SET created_at = " + created_at + " WHERE email = ?", "publish_hold"},
      {"two-step", "UPDATE users SET strong_auth = 'totp' WHERE email = ?",
       "UPDATE users SET strong_auth = 'none' WHERE email = ?", "step_up_required"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set(c.setup, {local_service::kCreatorEmail});
    json end = push(*creator, folder, hollow, "hollow-signal", "0.0." + std::to_string(++n));
    EXPECT_EQ(end.value("state", ""), "failed") << end.dump();
    EXPECT_EQ(end["error"].value("code", ""), c.code) << end.dump();
    set(c.undo, {local_service::kCreatorEmail});
  }
  // With every rule met again, the same folder goes onto Stable.
  json live = push(*creator, folder, hollow, "hollow-signal", "1.0.0");
  EXPECT_EQ(live.value("state", ""), "done") << live.dump();
  EXPECT_EQ(live["result"]["promoted"], true) << live.dump();
  EXPECT_EQ(creator->exit(), 0);
}

TEST(Publish, NoPublicationReachesPlayersUnseenAndAReviewedBuildReachesItsBuyer) {
  E2eFixture f;
  const fs::path folder = f.root() / "build";
  write_build_folder(folder, 5);
  auto set = [&](const std::string& sql, const std::vector<std::string>& params = {}) {
    local_service::testing::database_run(f.data_dir() / "velmarix.db", sql, params);
  };
  auto id_of = [&](const std::string& slug) {
    return f.query("SELECT id FROM games WHERE slug = ?", {slug}).at(0).at(0);
  };
  auto code_of = [](const json& end) {
    return end.value("state", "") == "done" ? "done" : end["error"].value("code", "");
  };

  // A new account, then one that owes a step-up: a released game's Demo and
  // Beta reach players as its Stable does; a draft's Beta reaches its studio.
  auto creator = f.client("creator");
  ASSERT_TRUE(sign_in_as(*creator, local_service::kCreatorEmail).ok) << creator->diagnostics();
  const std::string created_at =
      f.query("SELECT created_at FROM users WHERE email = ?", {local_service::kCreatorEmail}).at(0).at(0);
  set("UPDATE users SET created_at = CAST(strftime('%s', 'now') AS INTEGER) - 3600 WHERE email = ?",
      {local_service::kCreatorEmail});
  EXPECT_EQ(code_of(push(*creator, folder, id_of("lantern-drift"), "lantern-drift", "2.0.0", "demo")), "publish_hold");
  EXPECT_EQ(code_of(push(*creator, folder, id_of("hollow-signal"), "hollow-signal", "0.2.0", "beta")), "done");
  set("UPDATE users SET created_at = ?, strong_auth = 'totp' WHERE email = ?",
      {created_at, local_service::kCreatorEmail});
  EXPECT_EQ(code_of(push(*creator, folder, id_of("lantern-drift"), "lantern-drift", "2.0.1", "beta")),
            "step_up_required");
  EXPECT_EQ(creator->exit(), 0);

  // A game in review keeps the Stable build it was submitted with, whatever
  // the platform of the new one.
  auto owner = f.client("owner");
  ASSERT_TRUE(sign_in_as(*owner, "sam@velmarix.local").ok) << owner->diagnostics();
  const std::string harbor = id_of("glass-harbor");
  json first = push(*owner, folder, harbor, "glass-harbor", "0.9.0");
  ASSERT_EQ(code_of(first), "done") << first.dump();
  EXPECT_EQ(code_of(push(*owner, folder, harbor, "glass-harbor", "0.9.1")), "curation_locked");
  set("UPDATE channels SET platform = 'macos-arm64' WHERE game_id = ? AND channel = 'stable'", {harbor});
  EXPECT_EQ(code_of(push(*owner, folder, harbor, "glass-harbor", "0.9.2")), "curation_locked");

  // Paper Comets' buyer installs its seeded Stable build.
  const std::string comets = id_of("paper-comets");
  auto buyer = f.client("buyer");
  ASSERT_TRUE(sign_in_as(*buyer, "kai@velmarix.local").ok) << buyer->diagnostics();
  buyer->send({{"pick", (f.root() / "buyer-library").string()}});
  ASSERT_TRUE(buyer->call("choose_library_folder").ok);
  ASSERT_TRUE(buyer
                  ->call("install", {{"game", {{"id", comets}, {"slug", "paper-comets"}, {"title", "Paper Comets"}}},
                                     {"channel", "stable"}})
                  .ok);
  auto list = buyer->wait_installs([&](const json& l) { return entry_status(l, comets) == "installed"; });
  ASSERT_TRUE(list) << list.error().dump() << buyer->diagnostics();
  EXPECT_EQ(install_entry(*list, comets)["version"], "1.0.0");

  // Its first build for a platform (here Linux, its seeded build moved to
  // another) waits for a review, which the publication counts a success;
  // staff release it, and the buyer updates to it.
  set("UPDATE channels SET platform = 'macos-arm64' WHERE game_id = ? AND channel = 'stable'", {comets});
  json reviewed = push(*owner, folder, comets, "paper-comets", "1.1.0");
  ASSERT_EQ(code_of(reviewed), "done") << reviewed.dump();
  EXPECT_EQ(reviewed["result"]["review_required"], true) << reviewed.dump();
  EXPECT_EQ(reviewed["result"]["promoted"], false) << reviewed.dump();
  EXPECT_EQ(owner->exit(), 0);
  const std::string build_id = reviewed["result"]["build_id"];
  auto staff = ChildProcess::start(
      {{VELMARIX_LOCAL_SERVICE_EXE, "review", "release", build_id, "--data-dir", f.data_dir().string()}});
  ASSERT_TRUE(staff) << staff.error();
  auto status = (*staff)->wait_exit(kCallLimit);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << (*staff)->stderr_text();
  EXPECT_EQ((*staff)->lines(), std::vector<std::string>{"Released " + build_id + "."});
  ASSERT_TRUE(buyer->call("check_updates").ok);
  list = buyer->wait_installs([&](const json& l) { return entry_status(l, comets) == "update_available"; });
  ASSERT_TRUE(list) << list.error().dump() << buyer->diagnostics();
  ASSERT_TRUE(buyer->call_when_idle("update", {{"gameId", comets}, {"channel", "stable"}}).ok);
  list = buyer->wait_installs([&](const json& l) {
    return entry_status(l, comets) == "installed" && install_entry(l, comets)["version"] == "1.1.0";
  });
  ASSERT_TRUE(list) << list.error().dump() << buyer->diagnostics();
  EXPECT_EQ(buyer->exit(), 0);
}

}  // namespace
}  // namespace velmarix::e2e
