// Jobs whose client was killed at a fixed step, run on by the next start.
// An install or update killed while placing its build, whose channel moves on
// to a newer build before the client starts again: the job goes on with the
// newer build, and the game folder ends as that build alone, file by file;
// the uninstall after it leaves nothing of the game. A repair killed once it
// has begun goes on as a repair: a file damaged in its bytes alone is
// fetched again.

#include <sys/wait.h>

#include <fstream>
#include <map>

#include "content/hash_file.hpp"
#include "e2e_fixture.hpp"

namespace velmarix::e2e {
namespace {

namespace fs = std::filesystem;
using FileMap = std::map<std::string, std::string>;

// Every regular file below `folder` outside `.velmarix`, with its hash.
std::map<std::string, std::string> hashes_below(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".velmarix") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    auto hash = content::hash_file(it->path());
    out[it->path().lexically_relative(folder).generic_string()] = hash ? *hash : "(unreadable)";
  }
  return out;
}

// Five files of a build's own and two that change from build to build, so
// that a kill after the fifth file placed has placed some of its own.
FileMap build_files(const std::string& own, const std::string& version) {
  FileMap files{{"common.bin", "common " + version}, {"keep/shared.txt", "shared " + version}};
  for (int i = 1; i <= 5; ++i) files[own + "/f" + std::to_string(i) + ".txt"] = own + " " + std::to_string(i);
  return files;
}

TEST(InterruptedBuild, AnInstallAndAnUpdateKilledWhilePlacingEndAsTheNewerBuildAndTheUninstallLeavesNothing) {
  E2eFixture f;
  const std::string game = f.game_id("hollow-signal");
  const fs::path library = f.root() / "library";
  const fs::path dir = library / "hollow-signal";
  const json args = {{"gameId", game}, {"channel", "stable"}};
  // Dies right after the fifth file of a build is moved into the game folder.
  const std::vector<std::pair<std::string, std::string>> kill_while_placing = {{"LD_PRELOAD",
                                                                                VELMARIX_KILL_AT_RENAME_LIB},
                                                                               {"VELMARIX_KILL_AT_RENAME", ".vpart:5"}};

  auto creator = f.client("creator");
  ASSERT_TRUE(sign_in_as(*creator, local_service::kCreatorEmail).ok) << creator->diagnostics();
  auto publish = [&](const std::string& name, const FileMap& files, const std::string& version) {
    const fs::path folder = f.root() / name;
    write_run_program(folder);
    for (const auto& [path, bytes] : files) write_file(folder / path, bytes);
    json pushed = push(*creator, folder, game, "hollow-signal", version);
    EXPECT_EQ(pushed.value("state", ""), "done") << pushed.dump();
    return folder;
  };
  auto player = [&](std::vector<std::pair<std::string, std::string>> env = {}) {
    auto client = f.client("player", {}, std::move(env));
    EXPECT_TRUE(sign_in_as(*client, local_service::kCreatorEmail).ok) << client->diagnostics();
    return client;
  };
  auto is_version = [&](const json& l, const std::string& version) {
    return entry_status(l, game) == "installed" && install_entry(l, game)["version"] == version;
  };
  // The started client goes on with the job the killed one left; a job that
  // ran before the sign-in and stopped on it is resumed.
  auto finish_resumed = [&](DriverProcess& client, const std::string& version) {
    auto list = client.wait_installs(
        [&](const json& l) { return is_version(l, version) || entry_status(l, game) == "paused"; });
    ASSERT_TRUE(list) << list.error().dump() << client.diagnostics();
    if (entry_status(*list, game) == "paused") ASSERT_TRUE(client.call("resume", args).ok);
    list = client.wait_installs([&](const json& l) { return is_version(l, version); });
    ASSERT_TRUE(list) << list.error().dump() << client.diagnostics();
  };
  auto expect_killed_while_placing = [&](DriverProcess& client, const std::string& own) {
    const auto status = client.wait_end();
    ASSERT_TRUE(status) << client.diagnostics();
    ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status << client.diagnostics();
    ASSERT_TRUE(fs::exists(dir / ".velmarix" / "pending.json"));
    ASSERT_TRUE(fs::exists(dir / own)) << "none of the build's own files was placed";
  };

  // A first install killed while placing 1.0.0; 1.1.0 comes out meanwhile.
  publish("first", build_files("first-only", "1.0.0"), "1.0.0");
  {
    auto client = player(kill_while_placing);
    client->send({{"pick", library.string()}});
    ASSERT_TRUE(client->call("choose_library_folder").ok);
    ASSERT_TRUE(client
                    ->call("install", {{"game", {{"id", game}, {"slug", "hollow-signal"}, {"title", "Hollow"}}},
                                       {"channel", "stable"}})
                    .ok);
    expect_killed_while_placing(*client, "first-only");
  }
  const fs::path second = publish("second", build_files("second-only", "1.1.0"), "1.1.0");
  {
    auto client = player();
    finish_resumed(*client, "1.1.0");
    if (HasFatalFailure()) return;
    EXPECT_EQ(hashes_below(dir), hashes_below(second));
    EXPECT_EQ(client->exit(), 0);
  }

  // An update to 1.2.0 killed while placing; 1.3.0 comes out meanwhile.
  publish("third", build_files("third-only", "1.2.0"), "1.2.0");
  {
    auto client = player(kill_while_placing);
    ASSERT_TRUE(client->call_when_idle("update", args).ok) << client->diagnostics();
    expect_killed_while_placing(*client, "third-only");
  }
  const fs::path fourth = publish("fourth", build_files("second-only", "1.3.0"), "1.3.0");
  auto client = player();
  finish_resumed(*client, "1.3.0");
  if (HasFatalFailure()) return;
  EXPECT_EQ(hashes_below(dir), hashes_below(fourth));

  Reply removed = client->call_when_idle("uninstall", args);
  ASSERT_TRUE(removed.ok) << removed << client->diagnostics();
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(client->exit(), 0);
}

TEST(InterruptedBuild, ARepairKilledOnceBegunGoesOnAsARepairAfterTheRestart) {
  E2eFixture f;
  const std::string game = f.game_id("lantern-drift");
  const fs::path library = f.root() / "library";
  const fs::path world = library / "lantern-drift" / "data" / "world.bin";
  const json args = {{"gameId", game}, {"channel", "stable"}};
  auto player = [&](std::vector<std::pair<std::string, std::string>> env = {}) {
    auto client = f.client("player", {}, std::move(env));
    EXPECT_TRUE(sign_in_as(*client, local_service::kPlayerEmail).ok) << client->diagnostics();
    return client;
  };
  auto status_in = [&](std::initializer_list<std::string_view> wanted) {
    return [&game, wanted](const json& l) { return std::ranges::find(wanted, entry_status(l, game)) != wanted.end(); };
  };

  std::string whole;
  {
    auto client = player();
    client->send({{"pick", library.string()}});
    ASSERT_TRUE(client->call("choose_library_folder").ok);
    ASSERT_TRUE(client
                    ->call("install", {{"game", {{"id", game}, {"slug", "lantern-drift"}, {"title", "Lantern Drift"}}},
                                       {"channel", "stable"}})
                    .ok);
    auto list = client->wait_installs(status_in({"installed"}));
    ASSERT_TRUE(list) << list.error().dump() << client->diagnostics();
    whole = *content::hash_file(world);
    EXPECT_EQ(client->exit(), 0);
  }
  // Bytes changed in the middle, size and time as they were: only a look at
  // the content finds it.
  const auto size = fs::file_size(world);
  const auto time = fs::last_write_time(world);
  {
    std::fstream damage(world, std::ios::in | std::ios::out | std::ios::binary);
    damage.seekp(static_cast<std::streamoff>(size / 2));
    damage.write("damaged", 7);
  }
  fs::last_write_time(world, time);
  ASSERT_NE(*content::hash_file(world), whole);

  // Killed as the repair's staging journal is in place, its pending record
  // written before it.
  {
    auto client = player({{"LD_PRELOAD", VELMARIX_KILL_AT_RENAME_LIB}, {"VELMARIX_KILL_AT_RENAME", "journal.json:1"}});
    ASSERT_TRUE(client->call_when_idle("repair", args).ok) << client->diagnostics();
    const auto status = client->wait_end();
    ASSERT_TRUE(status) << client->diagnostics();
    ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status << client->diagnostics();
    ASSERT_TRUE(fs::exists(library / "lantern-drift" / ".velmarix" / "pending.json"));
  }

  // The job the restart runs before the sign-in may stop on it; the player
  // then goes on with what the row offers.
  auto client = player();
  auto list = client->wait_installs(status_in({"installed", "paused", "needs_repair"}));
  ASSERT_TRUE(list) << list.error().dump() << client->diagnostics();
  if (entry_status(*list, game) == "paused") ASSERT_TRUE(client->call("resume", args).ok);
  if (entry_status(*list, game) == "needs_repair") ASSERT_TRUE(client->call_when_idle("repair", args).ok);
  list = client->wait_installs(status_in({"installed"}));
  ASSERT_TRUE(list) << list.error().dump() << client->diagnostics();
  EXPECT_EQ(*content::hash_file(world), whole);
  EXPECT_EQ(client->exit(), 0);
}

}  // namespace
}  // namespace velmarix::e2e
