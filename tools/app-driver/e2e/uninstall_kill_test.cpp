// A client killed while an uninstall removes the game's files: at its next
// start the game is listed as an uninstall that did not finish, never as
// installed, it does not play, and uninstalling again finishes it.

#include "e2e_fixture.hpp"

namespace velmarix::e2e {
namespace {

namespace fs = std::filesystem;

TEST(UninstallKill, AClientKilledWhileFilesGoListsTheUninstallUnfinishedAndAnotherFinishesIt) {
  E2eFixture f;
  const std::string game = f.game_id("hollow-signal");
  // Thousands of small files, so that their removal lasts long enough to be
  // caught on the way; every 50th is watched.
  const fs::path build = f.root() / "many-files";
  write_run_program(build);
  std::vector<std::string> watched;
  for (int i = 0; i < 4000; ++i) {
    const std::string name = "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt";
    write_file(build / name, "file " + std::to_string(i) + "\n");
    if (i % 50 == 0) watched.push_back(name);
  }

  auto client = f.client("creator");
  ASSERT_TRUE(sign_in_as(*client, local_service::kCreatorEmail).ok) << client->diagnostics();
  json pushed = push(*client, build, game, "hollow-signal", "0.1.0");
  ASSERT_EQ(pushed.value("state", ""), "done") << pushed.dump();
  const fs::path library = f.root() / "library";
  client->send({{"pick", library.string()}});
  ASSERT_TRUE(client->call("choose_library_folder").ok);
  const fs::path dir = library / "hollow-signal";
  const json args = {{"gameId", game}, {"channel", "stable"}};
  auto some_gone = [&] {
    return std::ranges::any_of(watched, [&](const std::string& name) { return !fs::exists(dir / name); });
  };

  // The kill lands wherever the removal is once a watched file is gone;
  // should the whole uninstall have ended by then, the game is installed
  // again and the kill tried once more.
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    ASSERT_TRUE(client
                    ->call("install", {{"game", {{"id", game}, {"slug", "hollow-signal"}, {"title", "Hollow"}}},
                                       {"channel", "stable"}})
                    .ok);
    auto list = client->wait_installs([&](const json& l) { return entry_status(l, game) == "installed"; });
    ASSERT_TRUE(list) << list.error().dump() << client->diagnostics();
    ASSERT_FALSE(some_gone());
    client->send({{"id", 1'000'000}, {"cmd", "uninstall"}, {"args", args}});
    const auto limit = std::chrono::steady_clock::now() + kJobLimit;
    while (!some_gone() && std::chrono::steady_clock::now() < limit) {
    }
    ASSERT_TRUE(some_gone()) << client->diagnostics();
    client->kill();

    client = f.client("creator");
    ASSERT_TRUE(sign_in_as(*client, local_service::kCreatorEmail).ok) << client->diagnostics();
    Reply installs = client->call("installs");
    ASSERT_TRUE(installs.ok) << installs;
    if (install_entry(installs.value, game) == nullptr) continue;  // the uninstall had ended
    ASSERT_EQ(entry_status(installs.value, game), "uninstall_unfinished") << installs.value.dump();
    caught = true;
  }
  ASSERT_TRUE(caught) << "every uninstall ended before its kill";

  Reply played = client->call("play", args);
  EXPECT_FALSE(played.ok) << played;
  EXPECT_EQ(played.value.value("code", ""), "not_ready") << played;

  Reply again = client->call_when_idle("uninstall", args);
  ASSERT_TRUE(again.ok) << again << client->diagnostics();
  EXPECT_EQ(install_entry(client->call("installs").value, game), nullptr);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(client->exit(), 0);
  client = f.client("creator");
  Reply after = client->call("installs");
  ASSERT_TRUE(after.ok) << after;
  EXPECT_EQ(install_entry(after.value, game), nullptr) << after.value.dump();
  EXPECT_EQ(client->exit(), 0);
}

}  // namespace
}  // namespace velmarix::e2e
