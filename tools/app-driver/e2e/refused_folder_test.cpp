// A game folder that refuses a repair: the player's own file stands where the
// build has a file. The player reads that the repair was not made and why,
// in the list and in the notice, never the folder's path as a refused place;
// once the file is moved out, the repair goes through.

#include <fstream>

#include "e2e_fixture.hpp"

namespace velmarix::e2e {
namespace {

namespace fs = std::filesystem;

TEST(RefusedFolder, ARepairThePlayersFolderRefusesSaysItWasNotMadeAndWhy) {
  E2eFixture f;
  const std::string game = f.game_id("lantern-drift");
  const fs::path library = f.root() / "library";
  const fs::path dir = library / "lantern-drift";
  const json args = {{"gameId", game}, {"channel", "stable"}};

  auto client = f.client("player");
  ASSERT_TRUE(sign_in_as(*client, local_service::kPlayerEmail).ok) << client->diagnostics();
  client->send({{"pick", library.string()}});
  ASSERT_TRUE(client->call("choose_library_folder").ok);
  ASSERT_TRUE(client
                  ->call("install", {{"game", {{"id", game}, {"slug", "lantern-drift"}, {"title", "Lantern Drift"}}},
                                     {"channel", "stable"}})
                  .ok);
  auto list = client->wait_installs([&](const json& l) { return entry_status(l, game) == "installed"; });
  ASSERT_TRUE(list) << list.error().dump() << client->diagnostics();

  // The player keeps notes in a folder where the build has its world file.
  const fs::path world = dir / "data" / "world.bin";
  ASSERT_TRUE(fs::is_regular_file(world));
  fs::remove(world);
  fs::create_directory(world);
  std::ofstream(world / "notes.txt") << "the player's own";

  const std::size_t notices = client->events("notice").size();
  ASSERT_TRUE(client->call_when_idle("repair", args).ok);
  list = client->wait_installs([&](const json& l) { return entry_status(l, game) == "needs_repair"; });
  ASSERT_TRUE(list) << list.error().dump() << client->diagnostics();
  const std::string reason =
      "`data/world.bin` is a folder on disk but a file in the build, and it holds what is not the game's as "
      "installed: `data/world.bin/notes.txt`. Move it out of the game folder, then repair the game again.";
  const json refusal = {{"code", "repair_refused"},
                        {"params", {{"reason", reason}}},
                        {"text", "The game was not repaired: " + reason}};
  EXPECT_EQ(install_entry(*list, game)["error"], refusal) << list->dump();
  auto notice = client->wait_event("notice", notices);
  ASSERT_TRUE(notice) << client->diagnostics();
  EXPECT_EQ(*notice, json({{"game_id", game}, {"level", "error"}, {"message", refusal}}));
  std::string notes;
  std::getline(std::ifstream(world / "notes.txt"), notes);
  EXPECT_EQ(notes, "the player's own");

  fs::remove_all(world);
  ASSERT_TRUE(client->call_when_idle("repair", args).ok);
  list = client->wait_installs([&](const json& l) { return entry_status(l, game) == "installed"; });
  ASSERT_TRUE(list) << list.error().dump() << client->diagnostics();
  EXPECT_TRUE(fs::is_regular_file(world));
  EXPECT_TRUE(install_entry(*list, game)["error"].is_null()) << list->dump();
}

}  // namespace
}  // namespace velmarix::e2e
