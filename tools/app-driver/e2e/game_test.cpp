// A player's road with one seeded game, through the client's driver against
// the local service: install, a play session with its heartbeats, the
// update to the second build (only the chunks the first one lacks cross the
// wire), verify, repair of a damaged file, uninstall; then what the service
// stored of it all.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "content/hash_file.hpp"
#include "e2e_fixture.hpp"

namespace velmarix::e2e {
namespace {

namespace fs = std::filesystem;

std::set<std::string> unique(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

std::string hash_of(const fs::path& file) {
  auto h = content::hash_file(file);
  return h ? *h : std::string("(unreadable)");
}

// The seeded game plays for as long as its `sleep` runs: here until the test
// has seen what it looks for, however long a loaded machine takes to get
// there (ten minutes at most, should the test stop first).
class HeldGame {
 public:
  ~HeldGame() { (void)signal_sleep(); }
  // VELMARIX_GAME_SECONDS: this test's own, to tell its sleep from any other.
  const std::string seconds = "600." + std::to_string(::getpid());
  // Ends the sleep: the game then says it closes and exits 0, as after its
  // time. The client's first heartbeat can go out before the game's shell
  // has started its sleep, so this looks again until it finds it; false when
  // none appeared within a minute.
  bool end() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!signal_sleep()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  // Whether a sleep of this test's was there to be told.
  bool signal_sleep() const {
    const std::string cmdline = std::string("sleep") + '\0' + seconds + '\0';
    bool found = false;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      std::ifstream in(it->path() / "cmdline", std::ios::binary);
      if (std::string(std::istreambuf_iterator<char>(in), {}) != cmdline) continue;
      found = ::kill(static_cast<pid_t>(std::stol(it->path().filename().string())), SIGTERM) == 0 || found;
    }
    return found;
  }
};

TEST(Game, InstallPlayUpdateVerifyRepairUninstall) {
  E2eFixture f;
  const std::string game = f.game_id("lantern-drift");
  const content::Manifest first = f.channel_manifest(game, "stable");
  const content::Manifest second = f.channel_manifest(game, "beta");
  ASSERT_EQ(first.version, "1.0.0");
  ASSERT_EQ(second.version, "1.1.0");

  // Heartbeats every 100 ms, and a game that plays until the test has seen
  // it running and beating.
  const HeldGame held;
  auto client = f.client("player", {"--heartbeat-interval-ms", "100"}, {{"VELMARIX_GAME_SECONDS", held.seconds}});
  ASSERT_TRUE(sign_in_as(*client, local_service::kPlayerEmail).ok) << client->diagnostics();
  const std::string user = client->call("session").value["user"]["id"];
  const fs::path library = f.root() / "library";
  client->send({{"pick", library.string()}});
  ASSERT_EQ(client->call("choose_library_folder").value, library.string());
  const json args = {{"gameId", game}, {"channel", "stable"}};
  const fs::path dir = library / "lantern-drift";

  // Install: every chunk of the build, each once.
  std::size_t mark = f.service().line_count();
  Reply installed =
      client->call("install", {{"game", {{"id", game}, {"slug", "lantern-drift"}, {"title", "Lantern Drift"}}},
                               {"channel", "stable"}});
  ASSERT_TRUE(installed.ok) << installed;
  auto list = client->wait_installs([&](const json& l) { return entry_status(l, game) == "installed"; });
  ASSERT_TRUE(list) << list.error().dump() << client->diagnostics();
  json entry = install_entry(*list, game);
  EXPECT_EQ(entry["version"], "1.0.0");
  EXPECT_EQ(entry["build_id"], first.build_id);
  EXPECT_EQ(entry["dir"], dir.string());
  auto served = f.served_chunks(mark);
  EXPECT_EQ(unique(served), chunk_set(first));
  EXPECT_EQ(served.size(), first.chunks.size());
  std::ifstream readme(dir / "README.txt");
  std::string first_line;
  std::getline(readme, first_line);
  EXPECT_EQ(first_line, "Lantern Drift 1.0.0");
  EXPECT_TRUE((fs::status(dir / "run.sh").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_TRUE(client->events("notice").empty()) << client->diagnostics();

  // Play: the seeded program runs, the entry shows it, heartbeats go out,
  // and it ends well (no notice).
  std::set<std::string> earlier_sessions;
  for (const auto& row : f.query("SELECT id FROM play_sessions")) earlier_sessions.insert(row[0]);
  const std::size_t before_play = f.service().line_count();
  Reply played = client->call("play", args);
  ASSERT_TRUE(played.ok) << played << client->diagnostics();
  EXPECT_EQ(entry_status(client->call("installs").value, game), "running");
  EXPECT_TRUE(
      f.service().wait_request([](const std::string& line) { return line.find("/heartbeat") != std::string::npos; },
                               before_play))
      << client->diagnostics();
  ASSERT_TRUE(held.end()) << "the game never started its sleep" << client->diagnostics();
  list = client->wait_installs([&](const json& l) { return entry_status(l, game) == "installed"; });
  ASSERT_TRUE(list) << list.error().dump();
  EXPECT_TRUE(client->events("notice").empty()) << client->diagnostics();
  Reply playtime = client->call("local_playtime");
  ASSERT_TRUE(playtime.ok) << playtime;

  // The creator moves the second build to the stable channel; the client
  // finds it and updates, fetching only what the first build lacks.
  auto creator = f.signed_in(local_service::kCreatorEmail);
  auto promoted = service::promote_build(*creator, second.build_id, "stable");
  ASSERT_TRUE(promoted) << promoted.error().message();
  ASSERT_TRUE(client->call("check_updates").ok);
  list = client->wait_installs([&](const json& l) { return entry_status(l, game) == "update_available"; });
  ASSERT_TRUE(list) << list.error().dump();
  EXPECT_EQ(install_entry(*list, game)["state"]["version"], "1.1.0");
  std::set<std::string> missing;
  std::uintmax_t missing_bytes = 0;
  for (const auto& hash : chunk_set(second)) {
    if (chunk_set(first).contains(hash)) continue;
    missing.insert(hash);
    missing_bytes += f.stored_size(hash);
  }
  ASSERT_FALSE(missing.empty());
  ASSERT_LT(missing.size(), second.chunks.size());
  mark = f.service().line_count();
  Reply updated = client->call_when_idle("update", args);
  ASSERT_TRUE(updated.ok) << updated;
  list = client->wait_installs([&](const json& l) {
    return entry_status(l, game) == "installed" && install_entry(l, game)["version"] == "1.1.0";
  });
  ASSERT_TRUE(list) << list.error().dump() << client->diagnostics();
  served = f.served_chunks(mark);
  EXPECT_EQ(unique(served), missing);
  std::uintmax_t served_bytes = 0;
  for (const auto& hash : served) served_bytes += f.stored_size(hash);
  EXPECT_EQ(served_bytes, missing_bytes);
  EXPECT_TRUE(fs::exists(dir / "data" / "level2.bin"));
  EXPECT_EQ(install_entry(*list, game)["build_id"], second.build_id);

  // Verify finds the install whole and downloads nothing.
  mark = f.service().line_count();
  ASSERT_TRUE(client->call_when_idle("verify", args).ok);
  list = client->wait_installs([&](const json& l) { return entry_status(l, game) == "installed"; });
  ASSERT_TRUE(list);
  EXPECT_TRUE(f.served_chunks(mark).empty());

  // A damaged file: verify reports it, repair brings the bytes back from the
  // service, fetching only chunks of that file.
  const fs::path world = dir / "data" / "world.bin";
  const std::string whole = hash_of(world);
  {
    std::fstream damage(world, std::ios::in | std::ios::out | std::ios::binary);
    damage.seekp(1 << 20);
    damage.write("damaged", 7);
  }
  ASSERT_NE(hash_of(world), whole);
  ASSERT_TRUE(client->call_when_idle("verify", args).ok);
  list = client->wait_installs([&](const json& l) { return entry_status(l, game) == "needs_repair"; });
  ASSERT_TRUE(list) << list.error().dump() << client->diagnostics();
  mark = f.service().line_count();
  ASSERT_TRUE(client->call_when_idle("repair", args).ok);
  list = client->wait_installs([&](const json& l) { return entry_status(l, game) == "installed"; });
  ASSERT_TRUE(list) << list.error().dump() << client->diagnostics();
  EXPECT_EQ(hash_of(world), whole);
  served = f.served_chunks(mark);
  EXPECT_FALSE(served.empty());
  std::set<std::string> of_world;
  for (const auto& file : second.files) {
    if (file.path != "data/world.bin") continue;
    for (const auto& part : file.parts) of_world.insert(second.chunks[part.chunk].hash);
  }
  for (const auto& hash : served) EXPECT_TRUE(of_world.contains(hash)) << hash;

  // Uninstall: the entry and the folder go.
  Reply removed = client->call_when_idle("uninstall", args);
  ASSERT_TRUE(removed.ok) << removed;
  EXPECT_EQ(install_entry(client->call("installs").value, game), nullptr);
  EXPECT_FALSE(fs::exists(dir / "run.sh"));

  // Signing out sends what is queued: the service now holds the play
  // session (its heartbeats, its game and build, its end) and the events.
  ASSERT_TRUE(client->call("sign_out").ok);
  std::vector<std::vector<std::string>> sessions;
  for (auto& row : f.query(
           "SELECT game_id, build_id, heartbeats, ended_at IS NOT NULL, end_reason, user_id, id FROM play_sessions")) {
    if (!earlier_sessions.contains(row[6])) sessions.push_back(std::move(row));
  }
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0][5], user);
  EXPECT_EQ(sessions[0][0], game);
  EXPECT_EQ(sessions[0][1], first.build_id);
  EXPECT_GE(std::stoi(sessions[0][2]), 1);
  EXPECT_EQ(sessions[0][3], "1");
  EXPECT_EQ(sessions[0][4], "exit");
  std::set<std::string> names;
  for (const auto& row : f.query("SELECT name FROM events WHERE user_id = ? AND game_id = ?", {user, game})) {
    names.insert(row[0]);
  }
  for (const char* name :
       {"game.installed", "play.session_started", "play.session_ended", "game.updated", "game.uninstalled"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
  // The service's view of this client's install follows it to the end.
  auto install_row = f.query("SELECT state FROM installs WHERE user_id = ? AND game_id = ? AND build_id = ?",
                             {user, game, second.build_id});
  ASSERT_EQ(install_row.size(), 1u);
  EXPECT_EQ(install_row[0][0], "uninstalled");
  EXPECT_EQ(client->exit(), 0);
}

}  // namespace
}  // namespace velmarix::e2e
