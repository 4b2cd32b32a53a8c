// The game launch: fixture games that exit, crash, outlive their launcher or
// cannot run, through Manager::play and the session monitor.

#include "downloads/launch.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>
#include <thread>

#include "content/testing/blocked_write.hpp"
#include "content/testing/test_build.hpp"
#include "downloads/download_errors.hpp"
#include "downloads/testing/manager_fixture.hpp"
#include "install/install_records.hpp"
#include "platform/testing/helper_loop.hpp"
#include "telemetry/testing/game_endings.hpp"

namespace velmarix::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kBuild1;
using testing::kGame;
using testing::ManagerFixture;

struct LaunchTest : ::testing::Test, ManagerFixture {
  // Installs a build whose program is the shell script `body`, marked exec
  // unless `exec` is false, started with `args` in `cwd`.
  void install_game(const std::string& body, bool exec = true, std::string cwd = ".",
                    std::vector<std::string> args = {}) {
    content::testing::TestBuild b(store, std::string(kBuild1));
    b.game(std::string(kGame)).version("1.0.0");
    b.file("bin/game", "#!/bin/sh\n" + body + "\n");
    b.file("data/level.pak", content::testing::text_content(3000, 1));
    auto built = b.finish();
    for (auto& f : built.manifest.files) {
      if (f.path == "bin/game" && exec) f.mode = content::FileMode::Exec;
    }
    built.manifest.launch = content::Launch{"bin/game", std::move(args), std::move(cwd)};
    built.envelope.manifest = content::manifest_to_json(built.manifest).value();
    backend->publish(kGame, "stable", built);
    install_current();
  }
  // Forgets the manager, the library and the state folder: the next case
  // installs afresh.
  void forget_all() {
    stop();
    manager.reset();
    fs::remove_all(library);
    fs::remove_all(state);
    telemetry = testing::test_telemetry(state);
    sessions = testing::test_sessions(state);
    ui->clear();
  }
  fs::path dir() const { return manager->entry(key())->dir; }

  nlohmann::json last_event(std::string_view name) const {
    nlohmann::json found;
    for (const auto& e : events()) {
      if (e["name"] == name) found = e;
    }
    return found;
  }
};

TEST_F(LaunchTest, fixture_games_end_with_their_exit_code_reason_and_notice) {
  for (const auto& c : telemetry::testing::kGameEndings) {
    install_game(c.body);
    ASSERT_TRUE(Manager::play(manager, kGame, "stable")) << c.body;
    EXPECT_TRUE(wait_for_state<InstallState::Installed>(key(), 120s)) << c.body;
    // The crash notice is the monitor's last step, after the running count.
    ASSERT_TRUE(ui->wait_until([&] {
      return manager->running().load() == 0 && last_event("play.session_ended").is_object() &&
             ui->notices().size() == (c.crashed ? 1u : 0u);
    })) << c.body;
    auto ended = last_event("play.session_ended");
    EXPECT_EQ(ended["props"]["exit_code"], c.exit_code) << c.body;
    EXPECT_EQ(ended["props"]["end_reason"], c.reason) << c.body;
    EXPECT_EQ(ended["build_id"], kBuild1);
    EXPECT_EQ(last_event("play.session_started")["props"]["play_session_id"], ended["props"]["play_session_id"]);
    auto notices = ui->notices();
    if (c.crashed) {
      ASSERT_EQ(notices.size(), 1u) << c.body;
      EXPECT_EQ(notices[0].message.code, "game_crashed");
      EXPECT_EQ(notices[0].message.params.at("exit_code"), c.exit_code);
      EXPECT_EQ(notices[0].message.params.at("title"), "Test Game");
    } else {
      EXPECT_TRUE(notices.empty()) << c.body;
    }
    EXPECT_TRUE(sessions->sessions().empty());
    forget_all();
  }
}

TEST_F(LaunchTest, a_game_runs_until_the_last_process_it_started_ends_and_a_second_play_is_refused) {
  // The launcher leaves a helper that notes when the launcher is gone for
  // good (ended and reaped by the monitor) and then plays on until the test
  // has looked, however slowly the machine goes.
  install_game(
      "launcher=$$\n"
      "(while kill -0 $launcher 2>/dev/null; do sleep 0.02; done; : > launcher-gone\n"
      " " +
      platform::testing::until_stopped("stop") +
      ") &\n"
      "exit 0");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(Manager::play(manager, kGame, "stable"));
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Running{}));
  EXPECT_EQ(manager->running().load(), 1u);
  ASSERT_TRUE(ui->wait_until([&] { return fs::exists(dir() / "launcher-gone"); }, 120s));
  auto again = Manager::play(manager, kGame, "stable");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "already_running");
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Running{}));

  // A second and a half of play at the least, so the session has a whole
  // second to count.
  std::this_thread::sleep_until(started + 1500ms);
  content::testing::write_all(dir() / "stop", "");
  ASSERT_TRUE(wait_for_state<InstallState::Installed>(key(), 120s));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 1400ms);
  // More than the one second only as a loaded machine stretched the run the
  // test saw.
  const auto duration = last_event("play.session_ended")["props"]["duration_s"];
  EXPECT_GE(duration, 1);
  EXPECT_LE(duration, std::chrono::duration_cast<std::chrono::seconds>(took).count());
  EXPECT_TRUE(ui->wait_until([&] { return manager->running().load() == 0; }));
}

TEST_F(LaunchTest, a_game_with_an_update_available_gets_its_state_back) {
  install_game("exit 0");
  const InstallState before = InstallState::UpdateAvailable{"1.0.0", 4242};
  manager->set_state(key(), before);
  ASSERT_TRUE(Manager::play(manager, kGame, "stable"));
  ASSERT_TRUE(ui->wait_until([&] { return state_of(key()) == before; }, 120s));
}

// The reason a refused update gives stays on the row through a Play that
// goes well and a verify that finds the build intact, as it does across a
// restart: the game still runs the old build.
TEST_F(LaunchTest, a_refused_updates_reason_outlives_a_play_and_a_clean_verify) {
  install_game("exit 0");
  const std::string reason = "a folder stands at .velmarix/installed.json.tmp, where the install writes its record";
  ASSERT_TRUE(install::note_update_refused(dir(), reason));
  open();
  start();
  const auto refusal = update_refused_error(reason);
  ASSERT_EQ(manager->entry(key())->error, std::optional(refusal));
  ASSERT_TRUE(Manager::play(manager, kGame, "stable"));
  ASSERT_TRUE(ui->wait_until([&] { return state_of(key())->is<InstallState::Installed>(); }, 120s));
  EXPECT_EQ(manager->entry(key())->error, std::optional(refusal));
  ASSERT_TRUE(manager->enqueue(key(), JobKind::Verify));
  ASSERT_TRUE(wait_idle());
  ASSERT_FALSE(ui->notices().empty());
  EXPECT_EQ(ui->notices().back().message.code, "files_verified");
  EXPECT_EQ(ui->notices().back().game_id, kGame);
  EXPECT_EQ(manager->entry(key())->state, InstallState(InstallState::Installed{"1.0.0"}));
  EXPECT_EQ(manager->entry(key())->error, std::optional(refusal));
}

TEST_F(LaunchTest, the_working_folder_and_arguments_come_from_the_manifest) {
  const std::string body = "pwd > \"$1\"; echo \"$2\" >> \"$1\"";
  install_game(body, true, "data", {"../where.txt", "two words"});
  ASSERT_TRUE(Manager::play(manager, kGame, "stable"));
  ASSERT_TRUE(wait_for_state<InstallState::Installed>(key(), 120s));
  EXPECT_EQ(content::testing::read_all(dir() / "where.txt"), (dir() / "data").native() + "\ntwo words\n");
}

// A finding that installed.json cannot take (its new text cannot be written)
// would be gone at the next start: Play and a verify say why the record could
// not keep it, and the game needs repair.
TEST_F(LaunchTest, a_finding_the_installed_record_cannot_keep_is_reported_not_dropped) {
  install_game("exit 0");
  content::testing::write_all(dir() / "data/level.pak", "changed by someone");
  const fs::path in_the_way = install::state_dir_of(dir()) / "installed.json";
  content::testing::BlockedWrite blocked("installed.json");
  auto played = Manager::play(manager, kGame, "stable");
  ASSERT_FALSE(played);
  EXPECT_NE(played.error().text.find(in_the_way.string()), std::string::npos) << played.error().text;
  EXPECT_EQ(state_of(key()), InstallState(InstallState::NeedsRepair{}));

  ui->clear();
  ASSERT_TRUE(manager->enqueue(key(), JobKind::Verify));
  ASSERT_TRUE(ui->wait_until([&] { return !ui->notices().empty(); }, 120s));
  EXPECT_EQ(ui->notices().front().level, "error");
  EXPECT_EQ(ui->notices().front().game_id, kGame);
  EXPECT_NE(ui->notices().front().message.text.find(in_the_way.string()), std::string::npos)
      << ui->notices().front().message.text;
  EXPECT_EQ(state_of(key()), InstallState(InstallState::NeedsRepair{}));
}

TEST_F(LaunchTest, failed_checks_restore_or_mark_for_repair_and_send_a_notice) {
  struct Case {
    const char* what;
    std::function<void(LaunchTest&)> damage;
    bool exec;
    const char* code;
    bool needs_repair;
    const char* text;  // nullptr: not checked
    // What the interface words a failure without a code of its own by.
    nlohmann::json params = nlohmann::json::object();
  };
  const Case cases[] =
      {
          {"not executable",
           [](LaunchTest&) {},
           false,
           "other",
           false,
           "The game could not be started: Permission denied",
           {{"cause", "no_permission"}, {"detail", "Permission denied"}, {"reason", "start_failed"}}},
          {"pending update",
           [](LaunchTest& t) {
    // An update stopped half way: its record names the build it was placing.
    auto installed = install::read_installed(t.dir());
    ASSERT_TRUE(installed && *installed);
    content::testing::write_all(install::state_dir_of(t.dir()) / install::kPendingFileName,
                                install::pending_to_json({(*installed)->envelope, "stable", "2026-01-02T03:04:05Z"}));
           },
           true, "update_unfinished", false, "An update did not finish. Resume it before you play."},
          {"changed program",
           [](LaunchTest& t) { content::testing::write_all(t.dir() / "bin/game", "#!/bin/sh\nexit 0 # changed\n"); },
           true, "file_mismatch", true, "A file didn't match its signature. Repair to download it again."},
          {"missing data", [](LaunchTest& t) { fs::remove(t.dir() / "data/level.pak"); }, true, "file_mismatch", true,
           nullptr},
          {"no trusted key",
           [](LaunchTest& t) { t.backend->fail_trusted_keys(content::DepotError::Signature{"no key"}); },
           true,
           "other",
           false,
           nullptr,
           {{"detail", content::DepotError(content::DepotError::Signature{"no key"}).message()},
            {"reason", "start_failed"}}},
  };
  for (const auto& c : cases) {
    install_game("exit 0", c.exec);
    c.damage(*this);
    auto result = Manager::play(manager, kGame, "stable");
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().code, c.code) << c.what;
    if (c.text != nullptr) {
      EXPECT_EQ(result.error().text, c.text) << c.what;
    }
    EXPECT_EQ(nlohmann::json(result.error().params), c.params) << c.what;
    auto entry = manager->entry(key());
    ASSERT_TRUE(entry);
    if (c.needs_repair) {
      EXPECT_EQ(entry->state, InstallState(InstallState::NeedsRepair{})) << c.what;
      EXPECT_EQ(entry->error, result.error()) << c.what;
    } else {
      EXPECT_EQ(entry->state, InstallState(InstallState::Installed{"1.0.0"})) << c.what;
    }
    EXPECT_GE(ui->change_count(), 1u) << c.what;
    auto notices = ui->notices();
    ASSERT_EQ(notices.size(), 1u) << c.what;
    EXPECT_EQ(notices[0].level, "error");
    EXPECT_EQ(notices[0].message, result.error());
    EXPECT_EQ(manager->running().load(), 0u);
    EXPECT_TRUE(sessions->sessions().empty());
    if (c.needs_repair) {
      // Kept with the game's record: the next start lists it as needing a
      // repair, not as installed.
      open();
      EXPECT_EQ(state_of(key()), std::optional(InstallState(InstallState::NeedsRepair{}))) << c.what;
    }

    backend->fail_trusted_keys(std::nullopt);
    forget_all();
  }
}

// A library on a drive mounted noexec installs, and every program there is
// refused with "permission denied" alone: the failed start names the drive
// and its limit instead, and the game stays installed (nothing is damaged).
TEST_F(LaunchTest, a_game_on_a_drive_mounted_noexec_names_the_drive) {
  fs::create_directories(library);
  // Room for the install's free-space margin (64 MiB); a tmpfs takes only
  // what is written.
  if (::mount("tmpfs", library.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=512m") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here (root only): " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{library};

  install_game("exit 0");
  if (HasFatalFailure()) return;
  auto result = Manager::play(manager, kGame, "stable");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "other");
  EXPECT_EQ(nlohmann::json(result.error().params),
            (nlohmann::json{{"drive", library.string()}, {"reason", "noexec_drive"}}));
  EXPECT_NE(result.error().text.find("(" + library.string() + ") does not let programs run"), std::string::npos)
      << result.error().text;
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Installed{"1.0.0"}));
  stop();
}

TEST_F(LaunchTest, refusals_before_anything_changed_send_nothing) {
  install_game("exit 0");
  struct Case {
    InstallState state;
    const char* code;
  };
  const Case cases[] = {
      {InstallState::Paused{0.5}, "not_ready"},
      {InstallState::NeedsRepair{}, "not_ready"},
      {InstallState::Running{}, "already_running"},
  };
  for (const auto& c : cases) {
    manager->set_state(key(), c.state);
    auto r = Manager::play(manager, kGame, "stable");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(state_of(key()), c.state);
  }
  auto missing = Manager::play(manager, kGame, "beta");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_installed");
  EXPECT_EQ(ui->change_count(), 0u);
  EXPECT_TRUE(ui->notices().empty());
}

TEST_F(LaunchTest, without_a_monitor_thread_the_game_is_watched_from_the_launching_thread) {
  install_game("sleep 0.3; exit 0");
  auto refuse =
      [](telemetry::SessionMonitor m) -> std::expected<void, std::pair<std::error_code, telemetry::SessionMonitor>> {
    return std::unexpected(std::pair<std::error_code, telemetry::SessionMonitor>(
        std::make_error_code(std::errc::resource_unavailable_try_again), std::move(m)));
  };
  ASSERT_TRUE(Manager::play(manager, kGame, "stable", refuse));
  // The play answered only once the game had ended and everything was undone.
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Installed{"1.0.0"}));
  EXPECT_EQ(manager->running().load(), 0u);
  EXPECT_TRUE(sessions->sessions().empty());
  EXPECT_EQ(last_event("play.session_ended")["props"]["end_reason"], "exit");
}

TEST_F(LaunchTest, heartbeats_leave_every_interval_until_the_service_no_longer_knows_the_session) {
  struct Case {
    HeartbeatOutcome answer;
    std::size_t at_least;
    bool stops;  // no heartbeat after the first
  };
  // A failed heartbeat changes nothing; only an unknown session stops them.
  const Case cases[] = {
      {HeartbeatOutcome::Sent, 3, false},
      {HeartbeatOutcome::Failed, 3, false},
      {HeartbeatOutcome::UnknownSession, 1, true},
  };
  constexpr auto kInterval = 40ms;
  // Each heartbeat goes out on a thread of its own, so one an earlier case's
  // game was sending as it ended may land after that case: it carries that
  // session's id and is no heartbeat of the case after it.
  std::set<std::string> earlier_sessions;
  for (const auto& c : cases) {
    // The game runs until the test has counted its heartbeats, however
    // slowly the machine goes.
    install_game(platform::testing::until_stopped("stop"));
    backend->set_heartbeat(c.answer);
    const auto before = backend->heartbeats().size();
    manager->set_heartbeat_interval(kInterval);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(Manager::play(manager, kGame, "stable"));
    EXPECT_TRUE(ui->wait_until([&] { return backend->heartbeats().size() >= before + c.at_least; }, 120s))
        << static_cast<int>(c.answer);
    // Where they stop, the game plays on for several more intervals in
    // which none may follow.
    if (c.stops) std::this_thread::sleep_for(10 * kInterval);
    content::testing::write_all(dir() / "stop", "");
    ASSERT_TRUE(ui->wait_until([&] { return manager->running().load() == 0; }, 120s));
    const auto played = std::chrono::steady_clock::now() - started;
    const auto sent = backend->heartbeats();
    std::vector<std::string> mine;
    std::copy_if(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end(), std::back_inserter(mine),
                 [&](const std::string& session) { return !earlier_sessions.contains(session); });
    EXPECT_GE(mine.size(), c.at_least) << static_cast<int>(c.answer);
    if (c.stops) {
      EXPECT_EQ(mine.size(), 1u) << static_cast<int>(c.answer);
    } else {
      // At most one per interval of the game's run: the first is due an
      // interval after the start.
      EXPECT_LE(mine.size(), static_cast<std::size_t>(played / kInterval)) << static_cast<int>(c.answer);
    }
    const std::string id = last_event("play.session_ended")["props"]["play_session_id"];
    for (const auto& m : mine) EXPECT_EQ(m, id);
    earlier_sessions.insert(id);
    forget_all();
  }
}

TEST(SpawnErrorToUi, names_raised_rights_and_the_system_error) {
  const auto raised = spawn_error_to_ui({platform::SpawnError::Kind::ElevationRequired, {}});
  EXPECT_EQ(raised.error.code, "other");
  EXPECT_EQ(raised.error.text, "This game asks for administrator rights. Velmarix never runs games as administrator.");
  EXPECT_EQ(ui::serialize_ui_error(raised.error)["params"], nlohmann::json({{"reason", "needs_admin"}}));
  EXPECT_FALSE(raised.needs_repair);
  const auto refused = spawn_error_to_ui(
      {platform::SpawnError::Kind::System, std::make_error_code(std::errc::no_such_file_or_directory)});
  EXPECT_EQ(refused.error.code, "other");
  EXPECT_EQ(refused.error.text, "The game could not be started: No such file or directory");
  EXPECT_EQ(ui::serialize_ui_error(refused.error)["params"],
            nlohmann::json(
                {{"cause", "missing"}, {"detail", "No such file or directory"}, {"reason", "start_failed"}}));
}

TEST(SpawnErrorToUi, names_the_common_causes_as_the_system_reports_them) {
  const struct {
    std::error_code error;
    const char* cause;  // nullptr: none, the detail alone
  } cases[] = {
      {{EACCES, std::system_category()}, "no_permission"},
      {{EPERM, std::system_category()}, "no_permission"},
      {{ENOENT, std::system_category()}, "missing"},
      {{ENOEXEC, std::system_category()}, "not_program"},
      {std::make_error_code(std::errc::permission_denied), "no_permission"},
      {{E2BIG, std::system_category()}, nullptr},
      {{ENOMEM, std::system_category()}, nullptr},
  };
  for (const auto& c : cases) {
    const auto failure = spawn_error_to_ui({platform::SpawnError::Kind::System, c.error});
    const auto params = ui::serialize_ui_error(failure.error)["params"];
    EXPECT_EQ(params.at("reason"), "start_failed") << c.error.message();
    EXPECT_EQ(params.at("detail"), c.error.message());
    if (c.cause != nullptr) {
      EXPECT_EQ(params.value("cause", ""), c.cause) << c.error.message();
    } else {
      EXPECT_FALSE(params.contains("cause")) << c.error.message();
    }
  }
}

TEST(LaunchErrorToUi, a_check_failure_without_a_code_of_its_own_is_a_failed_start) {
  const content::DepotError failed_read{content::DepotError::Io{"bin/game", std::make_error_code(std::errc::io_error)}};
  const auto io = launch_error_to_ui(failed_read);
  EXPECT_EQ(io.error.code, "other");
  EXPECT_EQ(io.error.text, failed_read.message());
  EXPECT_EQ(io.error.params.at("reason"), "start_failed");
  EXPECT_EQ(io.error.params.at("detail"), io.error.text);
  EXPECT_TRUE(io.needs_repair);
  // A code the interface words itself keeps no params.
  const auto mismatch = launch_error_to_ui(content::DepotError::Integrity{"bin/game changed"});
  EXPECT_EQ(mismatch.error.code, "file_mismatch");
  EXPECT_TRUE(mismatch.error.params.empty());
}

}  // namespace
}  // namespace velmarix::downloads
