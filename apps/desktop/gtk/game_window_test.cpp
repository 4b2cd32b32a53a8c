// A player's road with one seeded game through the real window against a
// freshly seeded local service, each step pressed on the game's page as a
// user presses it, and each checked on disk and at the service:
//   start "play":   development sign-in, install of Lantern Drift 1.0.0, play
//                   (the seeded program runs; heartbeats every 200 ms);
//   (the creator promotes 1.1.0 to the stable channel at the service)
//   start "update": the page offers the update; only the chunks 1.0.0 lacks
//                   cross the wire; verify through the menu downloads nothing;
//   (the test damages a file of the install)
//   start "repair": verify through the menu finds the damage, repair brings
//                   the file's bytes back, fetching only chunks of that file.
// The session is kept in the keyring between the starts, so only the first
// one signs in.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/manifest.hpp"
#include "gtk/testing/local_service_window.hpp"
#include "platform/testing/slurp.hpp"

namespace velmarix::desktop {
namespace {

namespace fs = std::filesystem;

using platform::testing::slurp;
using testing::failed_checks;
using testing::page_script;

// Every status the game page's install button showed, in order, so that a
// script can wait for a status reached after a press even when it passed
// quickly (verifying), and the menu of the game's other actions.
constexpr const char* kWatch = R"JS(
const seen = [];
const note = () => {
  const s = installState();
  const status = s && s.dataset.status;
  if (status && seen[seen.length - 1] !== status) seen.push(status);
};
new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-status"] });
// The position in `seen` of `status` at or after `from`, or -1 when time ran out.
const reached = async (status, from, ms) => {
  const found = await until(() => (seen.indexOf(status, from) >= 0 ? true : null), ms);
  return found ? seen.indexOf(status, from) : -1;
};
const statusText = () => seen.join(" > ") + " | " + (installState() ? installState().outerHTML : pageText());
// Presses the install button once it takes presses: the button stays busy
// until the page has the answer to its last action, which on a starved
// machine can come after the status that action led to, and a busy button
// ignores a press.
const pressInstallButton = async () => {
  const button = await until(() => {
    const b = installState() && installState().querySelector("button");
    return b && !b.getAttribute("aria-busy") ? b : null;
  }, 30000);
  if (button) button.click();
};
const menuItem = async (label) => {
  document.querySelector(".st-game-actions .vx-menu-button").click();
  return until(() => byText(".st-game-actions [role=menuitem]", label), 10000);
};
)JS";

constexpr const char* kPlay = R"JS(
if (!(await signedIn("player@velmarix.local"))) return JSON.stringify(checks);
// The first question after a sign-in: sharing play data.
const share = await until(() => byText("dialog[open] button", "Share"), 30000);
put("consent_asked", share, pageText());
if (share) share.click();
const state = await openGame("lantern-drift");
note();
put("install_offered", state && state.dataset.status === "not_installed", statusText());
if (!state) return JSON.stringify(checks);
state.querySelector("button").click();
const installed = await reached("installed", 1, 180000);
put("installed_shown", installed >= 0 && installState().textContent.includes("Play"), statusText());
if (installed < 0) return JSON.stringify(checks);
// Play: the button shows the game running, then ready to play again.
await pressInstallButton();
const running = await reached("running", installed + 1, 30000);
put("running_shown", running >= 0, statusText());
put("ended_shown", running >= 0 && (await reached("installed", running + 1, 60000)) >= 0, statusText());
return JSON.stringify(checks);
)JS";

constexpr const char* kUpdate = R"JS(
if (!(await signedIn("player@velmarix.local"))) return JSON.stringify(checks);
location.hash = "#/downloads";
const check = await until(() => byText("button", "Check for updates"), 30000);
put("check_offered", check, pageText());
if (check) check.click();
const state = await openGame("lantern-drift");
note();
const offered = await reached("update_available", 0, 60000);
put("update_offered", offered >= 0 && installState().textContent.includes("Update"), statusText());
if (offered < 0) return JSON.stringify(checks);
await pressInstallButton();
const updated = await reached("installed", offered + 1, 180000);
put("updated_shown", updated >= 0 && installState().textContent.includes("Play"), statusText());
if (updated < 0) return JSON.stringify(checks);
// Verify through the menu: the files are whole, the game stays playable.
const verify = await menuItem("Verify files");
put("verify_offered", verify, pageText());
if (!verify) return JSON.stringify(checks);
verify.click();
// A whole install stays "installed" throughout (a check this small is over
// before the page reads the list again); the notice tells it has ended.
const told = await until(() => document.body.innerText.includes("4 of 4 files verified"), 60000);
put("verified_whole", told && installState().dataset.status === "installed", statusText() + " | " + pageText());
return JSON.stringify(checks);
)JS";

constexpr const char* kRepair = R"JS(
if (!(await signedIn("player@velmarix.local"))) return JSON.stringify(checks);
const state = await openGame("lantern-drift");
note();
if (!state) return JSON.stringify(checks);
const from = seen.length;
const verify = await menuItem("Verify files");
put("verify_offered", verify, pageText());
if (!verify) return JSON.stringify(checks);
verify.click();
const damaged = await reached("needs_repair", from, 60000);
put("damage_found", damaged >= 0 && installState().textContent.includes("Repair"), statusText());
if (damaged < 0) return JSON.stringify(checks);
await pressInstallButton();
const repaired = await reached("installed", damaged + 1, 180000);
put("repaired_shown", repaired >= 0 && installState().textContent.includes("Play"), statusText());
return JSON.stringify(checks);
)JS";

struct SeededBuild {
  std::string id;
  content::Manifest manifest;
};

// A seeded build of Lantern Drift as the service stores it.
SeededBuild seeded_build(const testing::LocalServiceWindow& run, const std::string& version) {
  auto rows = run.query(
      "SELECT b.id, m.manifest FROM builds b JOIN games g ON g.id = b.game_id "
      "JOIN build_manifests m ON m.build_id = b.id WHERE g.slug = ? AND b.version = ?",
      {"lantern-drift", version});
  if (rows.size() != 1) throw std::runtime_error("no seeded build " + version);
  auto manifest = content::parse_manifest(rows[0][1]);
  if (!manifest) throw std::runtime_error("bad manifest: " + manifest.error().message());
  return {rows[0][0], std::move(*manifest)};
}

std::set<std::string> chunk_set(const content::Manifest& m) {
  std::set<std::string> out;
  for (const auto& c : m.chunks) out.insert(c.hash);
  return out;
}

std::map<std::string, int> counted(const std::vector<std::string>& hashes) {
  std::map<std::string, int> out;
  for (const auto& h : hashes) ++out[h];
  return out;
}

// Each of `hashes` exactly once.
std::map<std::string, int> once_each(const std::set<std::string>& hashes) {
  std::map<std::string, int> out;
  for (const auto& h : hashes) out[h] = 1;
  return out;
}

void expect_passed(const testing::LocalServiceWindow& run, const std::string& name, const testing::ClientRun& start,
                   std::initializer_list<const char*> checks) {
  ASSERT_TRUE(start.report.is_object()) << run.logs(name);
  for (const char* check : checks) EXPECT_TRUE(start.report["checks"].contains(check)) << name << ": " << check;
  EXPECT_EQ(failed_checks(start.report), "") << run.logs(name);
  EXPECT_EQ(start.status, 0) << run.logs(name);
}

TEST(GameWindowTest, a_player_plays_updates_verifies_and_repairs_a_seeded_game_through_the_page) {
  testing::LocalServiceWindow run({.client_args = {"--heartbeat-interval-ms", "200"}});
  if (!run.unavailable().empty()) GTEST_SKIP() << run.unavailable();
  const fs::path game = run.games() / "lantern-drift";

  // Install and play. Every chunk of 1.0.0 crossed the wire once; the
  // seeded program ran in the game's folder and said so on the client's
  // output, which it shares.
  const testing::ClientRun played = run.start("play", page_script(std::string(kWatch) + kPlay));
  expect_passed(run, "play", played,
                {"dev_sign_in_offered", "signed_in", "consent_asked", "install_offered", "installed_shown",
                 "running_shown", "ended_shown"});
  if (HasFatalFailure()) return;
  const SeededBuild first = seeded_build(run, "1.0.0");
  const SeededBuild second = seeded_build(run, "1.1.0");
  EXPECT_EQ(counted(run.served_chunks(0)), once_each(chunk_set(first.manifest)));
  EXPECT_EQ(slurp(game / "README.txt"), "Lantern Drift 1.0.0\nA seeded game of the local Velmarix service.\n");
  const std::string output = slurp(run.home() / "client-play.log");
  EXPECT_NE(output.find("Lantern Drift 1.0.0 is running.\nLantern Drift closes.\n"), std::string::npos) << output;

  // The creator puts 1.1.0 on the stable channel.
  const auto promoted = run.at_service(
      "token=$(curl -sS -H 'content-type: application/json' --data '{\"email\":\"creator@velmarix.local\"}' "
      "http://127.0.0.1:8787/v1/dev/login | sed -n 's/.*\"access_token\":\"\\([^\"]*\\)\".*/\\1/p')\n"
      "curl -sS -f -H \"authorization: Bearer $token\" -H 'content-type: application/json' "
      "--data '{\"channel\":\"stable\"}' http://127.0.0.1:8787/v1/builds/" +
      second.id + "/promote\n");
  ASSERT_EQ(promoted.status, 0) << promoted.output;

  // The update fetches exactly the chunks 1.0.0 lacks, each once; the
  // verify after it fetches nothing.
  std::set<std::string> missing;
  for (const auto& hash : chunk_set(second.manifest)) {
    if (!chunk_set(first.manifest).contains(hash)) missing.insert(hash);
  }
  ASSERT_FALSE(missing.empty());
  ASSERT_LT(missing.size(), second.manifest.chunks.size());
  std::size_t mark = run.service_log_mark();
  const testing::ClientRun updated = run.start("update", page_script(std::string(kWatch) + kUpdate));
  expect_passed(run, "update", updated,
                {"signed_in", "check_offered", "update_offered", "updated_shown", "verify_offered", "verified_whole"});
  EXPECT_FALSE(updated.report["checks"].contains("dev_sign_in_offered"));
  if (HasFatalFailure()) return;
  EXPECT_EQ(counted(run.served_chunks(mark)), once_each(missing));
  EXPECT_EQ(slurp(game / "README.txt"), "Lantern Drift 1.1.0\nA seeded game of the local Velmarix service.\n");
  std::error_code ec;
  EXPECT_EQ(fs::file_size(game / "data" / "level2.bin", ec), 700u << 10);
  EXPECT_TRUE(slurp(game / "run.sh").starts_with("#!/bin/sh\n# Lantern Drift 1.1.0:"));

  // A damaged file: found by verify, its bytes brought back by repair from
  // chunks of that file only.
  const fs::path world = game / "data" / "world.bin";
  const std::string whole = slurp(world);
  ASSERT_EQ(whole.size(), 3u << 20);
  {
    std::fstream damage(world, std::ios::in | std::ios::out | std::ios::binary);
    damage.seekp(1 << 20);
    damage.write("damaged", 7);
  }
  ASSERT_NE(slurp(world), whole);
  std::set<std::string> of_world;
  for (const auto& file : second.manifest.files) {
    if (file.path != "data/world.bin") continue;
    for (const auto& part : file.parts) of_world.insert(second.manifest.chunks[part.chunk].hash);
  }
  mark = run.service_log_mark();
  const testing::ClientRun repaired = run.start("repair", page_script(std::string(kWatch) + kRepair));
  expect_passed(run, "repair", repaired, {"signed_in", "verify_offered", "damage_found", "repaired_shown"});
  EXPECT_TRUE(slurp(world) == whole) << "world.bin differs from the build's bytes after the repair";
  const auto served = run.served_chunks(mark);
  EXPECT_FALSE(served.empty());
  EXPECT_LE(served.size(), of_world.size());
  for (const auto& hash : served) EXPECT_TRUE(of_world.contains(hash)) << hash;

  // At the service: the play session of 1.0.0 with its heartbeats and its
  // end, under the player, and the events of the road so far. (The seeded
  // play history starts a day ago and earlier.)
  const auto player = run.query("SELECT id FROM users WHERE email = ?", {"player@velmarix.local"});
  ASSERT_EQ(player.size(), 1u);
  const std::string game_id = run.query("SELECT id FROM games WHERE slug = 'lantern-drift'").at(0).at(0);
  const auto sessions = run.query(
      "SELECT game_id, build_id, heartbeats, ended_at IS NOT NULL, end_reason FROM play_sessions WHERE user_id = ? "
      "AND started_at > CAST(strftime('%s', 'now') AS INTEGER) - 6 * 3600",
      {player[0][0]});
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0][0], game_id);
  EXPECT_EQ(sessions[0][1], first.id);
  EXPECT_GE(std::stoi(sessions[0][2]), 1);
  EXPECT_EQ(sessions[0][3], "1");
  EXPECT_EQ(sessions[0][4], "exit");
  std::set<std::string> names;
  for (const auto& row :
       run.query("SELECT name FROM events WHERE user_id = ? AND game_id = ?", {player[0][0], game_id})) {
    names.insert(row[0]);
  }
  for (const char* name : {"game.installed", "play.session_started", "play.session_ended", "game.updated"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
}

}  // namespace
}  // namespace velmarix::desktop
