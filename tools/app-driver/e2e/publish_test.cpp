// A studio publishes a folder as a new build from the client, the service is
// restarted, and a player's client installs and plays that build.

#include <fstream>

#include "content/hash_file.hpp"
#include "content/testing/test_build.hpp"
#include "e2e_fixture.hpp"

namespace velmarix::e2e {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

TEST(Publish, AFolderPublishedFromTheClientInstallsForAPlayerAfterARestart) {
  E2eFixture f;
  const std::string game = f.game_id("hollow-signal");
  const fs::path folder = f.root() / "hollow-build";
  // The publishing form lists a Linux build's programs: its files with an
  // execute bit.
  write_file(folder / "hollow", "#!/bin/sh\ncd \"$(dirname \"$0\")\" || exit 1\ncat data/motd.txt > played.txt\nexit 0\n");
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

  // The build outlives the service.
  f.start_service();
  auto player = f.client("player");
  ASSERT_TRUE(sign_in_as(*player, local_service::kPlayerEmail).ok) << player->diagnostics();
  const fs::path library = f.root() / "library";
  player->send({{"pick", library.string()}});
  ASSERT_TRUE(player->call("choose_library_folder").ok);
  Reply installed = player->call(
      "install", {{"game", {{"id", game}, {"slug", "hollow-signal"}, {"title", "Hollow Signal"}}}, {"channel", "stable"}});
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

}  // namespace
}  // namespace velmarix::e2e
