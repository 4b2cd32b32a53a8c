// A file whose bytes changed while its size and time stayed (a flipped bit,
// a tool that restores times), found by a verify: the finding outlives the
// client. After a restart the game still needs a repair and does not play,
// and the update and the repair that follow both fetch the file again,
// although the builds share it and its size and time still match its record.

#include <fstream>

#include "content/hash_file.hpp"
#include "e2e_fixture.hpp"

namespace velmarix::e2e {
namespace {

namespace fs = std::filesystem;

std::string digest_of(const fs::path& file) {
  auto h = content::hash_file(file);
  return h ? *h : std::string("(unreadable)");
}

// Changes bytes in the middle of the file and puts its modification time back.
void damage_in_place(const fs::path& file) {
  const auto size = fs::file_size(file);
  const auto time = fs::last_write_time(file);
  {
    std::fstream damage(file, std::ios::in | std::ios::out | std::ios::binary);
    damage.seekp(static_cast<std::streamoff>(size / 2));
    damage.write("damaged", 7);
  }
  fs::last_write_time(file, time);
  ASSERT_EQ(fs::file_size(file), size);
  ASSERT_EQ(fs::last_write_time(file), time);
}

TEST(DamagedFile, AVerifysFindingOutlivesARestartAndTheUpdateAndRepairAfterItFetchTheFile) {
  E2eFixture f;
  const std::string game = f.game_id("lantern-drift");
  const content::Manifest second = f.channel_manifest(game, "beta");
  const fs::path library = f.root() / "library";
  const fs::path dir = library / "lantern-drift";
  const fs::path world = dir / "data" / "world.bin";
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
  const std::string whole = digest_of(world);

  // Damaged, verified, and the client started again on the same folders.
  auto damage_verify_restart = [&] {
    damage_in_place(world);
    ASSERT_NE(digest_of(world), whole);
    ASSERT_TRUE(client->call_when_idle("verify", args).ok);
    auto found = client->wait_installs([&](const json& l) { return entry_status(l, game) == "needs_repair"; });
    ASSERT_TRUE(found) << found.error().dump() << client->diagnostics();
    ASSERT_EQ(client->exit(), 0);
    client = f.client("player");
    ASSERT_TRUE(sign_in_as(*client, local_service::kPlayerEmail).ok) << client->diagnostics();
    Reply installs = client->call("installs");
    ASSERT_TRUE(installs.ok) << installs;
    EXPECT_EQ(entry_status(installs.value, game), "needs_repair") << installs.value.dump();
    Reply played = client->call("play", args);
    ASSERT_FALSE(played.ok) << played;
    EXPECT_EQ(played.value.value("code", ""), "not_ready") << played;
  };

  // The update to a build with the same world replaces the damaged copy.
  damage_verify_restart();
  if (HasFatalFailure()) return;
  auto creator = f.signed_in(local_service::kCreatorEmail);
  auto promoted = service::promote_build(*creator, second.build_id, "stable");
  ASSERT_TRUE(promoted) << promoted.error().message();
  ASSERT_EQ(content::find_file(second, "data/world.bin")->hash, whole);
  Reply updated = client->call_when_idle("update", args);
  ASSERT_TRUE(updated.ok) << updated;
  list = client->wait_installs([&](const json& l) {
    return entry_status(l, game) == "installed" && install_entry(l, game)["version"] == "1.1.0";
  });
  ASSERT_TRUE(list) << list.error().dump() << client->diagnostics();
  EXPECT_EQ(digest_of(world), whole);

  // So does a repair, and it leaves nothing to remember.
  damage_verify_restart();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(client->call_when_idle("repair", args).ok);
  list = client->wait_installs([&](const json& l) { return entry_status(l, game) == "installed"; });
  ASSERT_TRUE(list) << list.error().dump() << client->diagnostics();
  EXPECT_EQ(digest_of(world), whole);
  ASSERT_EQ(client->exit(), 0);
  client = f.client("player");
  Reply after = client->call("installs");
  ASSERT_TRUE(after.ok) << after;
  EXPECT_EQ(entry_status(after.value, game), "installed") << after.value.dump();
  EXPECT_EQ(client->exit(), 0);
}

}  // namespace
}  // namespace velmarix::e2e
