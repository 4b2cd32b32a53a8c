// The worker and the job runner: every job path with its states, notices and
// telemetry; stops while a job downloads; restarts.

#include <gtest/gtest.h>

#include <functional>

#include "install/install_records.hpp"
#include "install/registry.hpp"
#include "content/testing/signed_install.hpp"
#include "content/write_file_atomic.hpp"
#include "downloads/download_errors.hpp"
#include "downloads/job_files.hpp"
#include "downloads/testing/manager_fixture.hpp"
#include "platform/folder.hpp"
#include "platform/mutex.hpp"

namespace velmarix::downloads {
namespace {

namespace fs = std::filesystem;
using content::DepotError;
using content::testing::read_all;
using content::testing::write_all;
using testing::kBuild1;
using testing::kBuild2;
using testing::kGame;
using testing::ManagerFixture;

struct WorkerSetup : ManagerFixture {
  fs::path dir = library / "test-game";

  // kBuild1 installed through the manager; the logs start empty afterwards.
  void install_first() {
    publish(kBuild1, "1.0.0");
    install_current();
    stop();
    fs::remove(state / "events.json");
    telemetry = testing::test_telemetry(state);
    ui->clear();
    open();
  }

  // A first install of kBuild1, started and waiting on its first chunk until
  // the storage's gate opens.
  void hold_first_install() {
    publish(kBuild1, "1.0.0");
    backend->chunks().close_gate();
    start();
    ASSERT_TRUE(manager->install(game(), "stable"));
    backend->chunks().wait_for_waiters(1);
  }

  // kBuild1 installed, then an update to kBuild2 waiting on its first chunk.
  void hold_update() {
    install_first();
    publish(kBuild2, "2.0.0", "v2");
    backend->chunks().close_gate();
    start();
    ASSERT_TRUE(manager->enqueue(key(), JobKind::Update));
    backend->chunks().wait_for_waiters(1);
  }

  // The held update paused, and settled as paused once the gate opens.
  void pause_held_update() {
    hold_update();
    ASSERT_TRUE(manager->pause(kGame, "stable"));
    backend->chunks().open_gate();
    ASSERT_TRUE(wait_idle());
  }
};

struct WorkerTest : ::testing::Test, WorkerSetup {};

TEST_F(WorkerTest, job_paths_give_their_states_notices_and_events) {
  struct Case {
    const char* name;
    bool installed_first;
    std::function<void(WorkerSetup&)> setup;
    JobKind kind;
    std::vector<std::string> statuses;
    std::vector<std::string> notices;  // level:code
    std::vector<std::string> events;
    std::string jobs_after;
  };
  const std::string install_line = "[[[\"" + std::string(kGame) + "\",\"stable\"],\"install\"]]";
  const std::vector<Case> cases =
      {
          {"install",
           false,
           [](WorkerSetup& t) { t.publish(kBuild1, "1.0.0"); },
           JobKind::Install,
           {"queued", "downloading", "verifying", "installed"},
           {},
           {"game.download_started", "game.installed"},
           "[]"},
          {"update",
           true,
           [](WorkerSetup& t) { t.publish(kBuild2, "2.0.0", "v2"); },
           JobKind::Update,
           {"queued", "downloading", "verifying", "installed"},
           {},
           {"game.download_started", "game.updated"},
           "[]"},
          {"repair",
           true,
           [](WorkerSetup& t) { content::testing::change_content_keeping_mtime(t.dir / "data" / "b.pak"); },
           JobKind::Repair,
           {"queued", "downloading", "verifying", "installed"},
           {},
           {},
           "[]"},
          {"verify, intact",
           true,
           [](WorkerSetup&) {},
           JobKind::Verify,
           {"queued", "verifying", "installed"},
           {"info:files_verified"},
           {},
           "[]"},
          {"verify, changed file",
           true,
           [](WorkerSetup& t) { content::testing::change_content_keeping_mtime(t.dir / "data" / "b.pak"); },
           JobKind::Verify,
           {"queued", "verifying", "needs_repair"},
           {"error:file_mismatch"},
           {},
           "[]"},
          // A verification that could not run reports its own reason.
          {"verify, no keys",
           true,
           [](WorkerSetup& t) { t.backend->fail_trusted_keys(DepotError(DepotError::Network{"offline"})); },
           JobKind::Verify,
           {"queued", "verifying", "needs_repair"},
           {"error:download_interrupted"},
           {},
           "[]"},
          {"install, no build on the channel",
           false,
           [](WorkerSetup&) {},
           JobKind::Install,
           {"queued", "paused"},
           {"error:game_unavailable"},
           {},
           install_line},
          {"install, transfer fails",
           false,
           [](WorkerSetup& t) {
    t.publish(kBuild1, "1.0.0");
    t.backend->chunks().fail_after(0, DepotError(DepotError::Network{"connection reset"}));
           },
           JobKind::Install,
           {"queued", "downloading", "paused"},
           {"error:download_interrupted"},
           {"game.download_started", "game.download_failed"},
           install_line},
          // The build in place can no longer be told: the channel's goes in again.
          {"repair, installed.json missing",
           true,
           [](WorkerSetup& t) { fs::remove(install::state_dir_of(t.dir) / "installed.json"); },
           JobKind::Repair,
           {"queued", "downloading", "verifying", "installed"},
           {},
           {},
           "[]"},
          // No install can start over a pending record that cannot be read.
          {"repair, pending.json cannot be read",
           true,
           [](WorkerSetup& t) { write_all(install::state_dir_of(t.dir) / "pending.json" / "inside", "x"); },
           JobKind::Repair,
           {"queued", "downloading", "verifying", "installed"},
           {},
           {},
           "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerSetup t;
    if (c.installed_first) t.install_first();
    if (!t.manager) t.open();
    c.setup(t);
    if (c.kind == JobKind::Install) {
      ASSERT_TRUE(t.manager->install(game(), "stable"));
    } else {
      ASSERT_TRUE(t.manager->check_idle(kGame, "stable"));
      ASSERT_TRUE(t.manager->enqueue(key(), c.kind));
    }
    t.watch(key());
    // The first status is read before the worker exists, so it is "queued".
    t.ui->installs_changed();
    t.start();
    ASSERT_TRUE(t.wait_idle());
    t.stop();
    EXPECT_EQ(t.statuses(), c.statuses);
    std::vector<std::string> notices;
    for (const auto& n : t.ui->notices()) notices.push_back(n.level + ":" + n.message.code);
    EXPECT_EQ(notices, c.notices);
    EXPECT_EQ(t.event_names(), c.events);
    EXPECT_EQ(read_all(t.state / "jobs.json"), c.jobs_after);
  }
}

TEST_F(WorkerTest, finished_jobs_record_their_props) {
  install_first();
  publish(kBuild2, "2.0.0", "v2");
  ASSERT_TRUE(manager->enqueue(key(), JobKind::Update));
  start();
  ASSERT_TRUE(wait_idle());
  const auto events = this->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["build_id"], std::string(kBuild2));
  EXPECT_EQ(events[0]["props"]["is_update"], true);
  EXPECT_EQ(events[0]["props"]["channel"], "stable");
  EXPECT_GT(events[0]["props"]["bytes_total"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(events[1]["props"]["from_build_id"], std::string(kBuild1));
  EXPECT_TRUE(events[1]["props"].contains("duration_ms"));
  const auto e = manager->entry(key());
  EXPECT_EQ(e->version, "2.0.0");
  EXPECT_EQ(e->build_id, std::string(kBuild2));
  EXPECT_EQ(e->kind, JobKind::None);
}

TEST_F(WorkerTest, failed_verify_shows_the_reason_in_entry_and_notice) {
  install_first();
  backend->fail_trusted_keys(DepotError(DepotError::Other{"no trusted key in this build"}));
  ASSERT_TRUE(manager->enqueue(key(), JobKind::Verify));
  start();
  ASSERT_TRUE(wait_idle());
  const auto e = manager->entry(key());
  ASSERT_TRUE(e->error);
  EXPECT_EQ(e->error->text, "no trusted key in this build");
  ASSERT_EQ(ui->notices().size(), 1u);
  EXPECT_EQ(ui->notices()[0].message, *e->error);
}

TEST_F(WorkerTest, pause_during_transfer_keeps_the_job_paused_across_a_restart) {
  ASSERT_NO_FATAL_FAILURE(hold_first_install());
  ASSERT_TRUE(manager->pause(kGame, "stable"));
  EXPECT_TRUE(state_of(key())->is<InstallState::Paused>());  // at once
  backend->chunks().open_gate();
  ASSERT_TRUE(wait_idle());
  auto e = manager->entry(key());
  EXPECT_TRUE(e->state.is<InstallState::Paused>());
  EXPECT_EQ(e->pause_count, 1u);
  EXPECT_EQ(e->kind, JobKind::Install);
  EXPECT_EQ(read_jobs(state / "jobs.json"), (std::vector<JobLine>{{key(), "install"}}));
  EXPECT_EQ(read_paused(state / "paused.json"), std::vector<JobKey>{key()});

  open();  // a restart
  EXPECT_TRUE(state_of(key())->is<InstallState::Paused>());
  EXPECT_TRUE(manager->queued_jobs().empty());
  start();
  ASSERT_TRUE(manager->resume(kGame, "stable"));
  ASSERT_TRUE(wait_for_state<InstallState::Installed>(key()));
  EXPECT_EQ(read_paused(state / "paused.json"), std::vector<JobKey>{});
}

TEST_F(WorkerTest, a_paused_job_keeps_the_progress_on_disk_across_a_restart) {
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "install");
    fs::remove_all(state);
    fs::remove_all(library);
    open();
    if (update) install_first();
    const auto pending = update ? publish(kBuild2, "2.0.0", "v2") : publish(kBuild1, "1.0.0");
    backend->chunks().set_delay(std::chrono::milliseconds(20));
    start();
    if (update) {
      ASSERT_TRUE(manager->enqueue(key(), JobKind::Update));
    } else {
      ASSERT_TRUE(manager->install(game(), "stable"));
    }
    ASSERT_TRUE(ui->wait_until([&] { return manager->entry(key())->bytes_done > 0; }, std::chrono::seconds(120)));
    ASSERT_TRUE(manager->pause(kGame, "stable"));
    ASSERT_TRUE(wait_idle());
    backend->chunks().set_delay(std::chrono::milliseconds(0));

    open();  // a restart
    const auto after = manager->entry(key());
    ASSERT_TRUE(after);
    const auto* paused = after->state.get_if<InstallState::Paused>();
    ASSERT_TRUE(paused);
    EXPECT_GT(after->bytes_done, 0u) << "the row read 0 B with bytes on the disk";
    EXPECT_EQ(after->bytes_total, pending.manifest.install_size);
    EXPECT_DOUBLE_EQ(paused->progress, after->pause_progress());
    start();
    ASSERT_TRUE(manager->resume(kGame, "stable"));
    ASSERT_TRUE(wait_for_state<InstallState::Installed>(key()));
    stop();
  }
}

TEST_F(WorkerTest, pause_and_resume_before_the_engine_stops_runs_the_new_job) {
  ASSERT_NO_FATAL_FAILURE(hold_first_install());
  ASSERT_TRUE(manager->pause(kGame, "stable"));
  ASSERT_TRUE(manager->resume(kGame, "stable"));
  EXPECT_TRUE(state_of(key())->is<InstallState::Queued>());
  backend->chunks().open_gate();
  ASSERT_TRUE(wait_for_state<InstallState::Installed>(key()));
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(ui->notices().empty());
}

TEST_F(WorkerTest, a_resumed_job_shows_the_bytes_already_staged_from_its_start) {
  publish(kBuild1, "1.0.0");
  backend->chunks().set_delay(std::chrono::milliseconds(20));
  start();
  ASSERT_TRUE(manager->install(game(), "stable"));
  ASSERT_TRUE(ui->wait_until([&] { return manager->entry(key())->bytes_done > 0; }, std::chrono::seconds(120)));
  ASSERT_TRUE(manager->pause(kGame, "stable"));
  ASSERT_TRUE(wait_idle());
  ASSERT_GT(manager->entry(key())->bytes_done, 0u);

  // Every step of the resumed job up to its transfer: the start of the
  // job, the check of the staged files and the start of the transfer.
  platform::Mutex mutex;
  std::vector<std::uint64_t> shown;
  std::optional<testing::ScopedObserver> observer;
  observer.emplace(*ui, [&] {
    auto e = manager->entry(key());
    platform::MutexLock lock(mutex);
    if (e && e->state.is<InstallState::Downloading>()) shown.push_back(e->bytes_done);
  });
  backend->chunks().set_delay(std::chrono::milliseconds(0));
  backend->chunks().close_gate();
  ASSERT_TRUE(manager->resume(kGame, "stable"));
  backend->chunks().wait_for_waiters(1);
  observer.reset();
  {
    platform::MutexLock lock(mutex);
    ASSERT_FALSE(shown.empty());
    for (auto bytes : shown) EXPECT_GT(bytes, 0u) << "the row read 0 B";
  }
  backend->chunks().open_gate();
  ASSERT_TRUE(wait_for_state<InstallState::Installed>(key()));
}

TEST_F(WorkerTest, cancel_of_a_first_install_forgets_the_game_and_its_files) {
  ASSERT_NO_FATAL_FAILURE(hold_first_install());
  manager->cancel(kGame, "stable");
  // The entry keeps its state until the runner settles the job.
  EXPECT_TRUE(manager->entry(key()));
  backend->chunks().open_gate();
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(manager->entry(key()));
  EXPECT_TRUE(install::load_registry(state / "installs.json")->installs.empty());
  EXPECT_FALSE(fs::exists(install::state_dir_of(dir)));
  EXPECT_EQ(read_all(state / "jobs.json"), "[]");
}

TEST_F(WorkerTest, cancel_of_an_update_keeps_the_old_build) {
  ASSERT_NO_FATAL_FAILURE(hold_update());
  manager->cancel(kGame, "stable");
  backend->chunks().open_gate();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Installed{"1.0.0"}));
  EXPECT_FALSE(fs::exists(install::state_dir_of(dir) / "pending.json"));
}

TEST_F(WorkerTest, cancel_of_a_paused_job_settles_at_once) {
  ASSERT_NO_FATAL_FAILURE(pause_held_update());
  manager->cancel(kGame, "stable");
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Installed{"1.0.0"}));
  EXPECT_EQ(read_all(state / "paused.json"), "[]");
}

// What is wrong with the game folder is said as such, before a chunk is
// downloaded: a repair would meet the same folder.
TEST_F(WorkerTest, an_update_refused_by_its_folder_says_what_is_wrong_before_any_download) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> spoil;
    const char* reason;
    // The installed record takes the reason (not where a folder stands at
    // its temporary name).
    bool kept;
  };
  const Case cases[] =
      {
          {"a folder of the player's where the build has a file",
           [](const fs::path& dir) {
    fs::remove(dir / "data/b.pak");
    write_all(dir / "data/b.pak/mine.txt", "the player's own");
           },
           "`data/b.pak` is a folder on disk but a file in the build, and it holds what is not the game's as "
           "installed: `data/b.pak/mine.txt`. Move it out of the game folder, then update the game again.",
           true},
          {"a folder of the player's with more than five entries, named by name",
           [](const fs::path& dir) {
    fs::remove(dir / "data/b.pak");
    for (const char* name : {"z.txt", "m.txt", "a.txt", "q.txt", "c.txt", "k.txt", "b.txt"}) {
      write_all(dir / "data/b.pak" / name, "the player's own");
    }
           },
           "`data/b.pak` is a folder on disk but a file in the build, and it holds what is not the game's as "
           "installed: `data/b.pak/a.txt`, `data/b.pak/b.txt`, `data/b.pak/c.txt`, `data/b.pak/k.txt`, "
           "`data/b.pak/m.txt` and 2 more. Move them out of the game folder, then update the game again.",
           true},
             {"a folder at the installed record's temporary name",
              [](const fs::path& dir) { fs::create_directories(install::state_dir_of(dir) / "installed.json.tmp"); },
              "a folder stands at .velmarix/installed.json.tmp, where the install writes its record", false},
             };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state);
    fs::remove_all(library);
    open();
    install_first();
    stop();
    c.spoil(dir);
    open();
    publish(kBuild2, "2.0.0", "v2");
    const auto fetched = backend->chunks().fetches();
    start();
    ASSERT_TRUE(manager->enqueue(key(), JobKind::Update));
    ASSERT_TRUE(wait_idle());
    const auto refusal = update_refused_error(c.reason);
    EXPECT_EQ(refusal.code, "update_refused");
    EXPECT_EQ(refusal.text, std::string("The update was not installed: ") + c.reason);
    ASSERT_EQ(ui->notices().size(), 1u);
    EXPECT_EQ(ui->notices()[0].message, refusal);
    EXPECT_EQ(backend->chunks().fetches(), fetched);
    // Nothing was touched: the game plays its installed build, and says why
    // it was not updated, also after a restart, which runs no job again.
    auto e = manager->entry(key());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->state, InstallState(InstallState::Installed{"1.0.0"}));
    EXPECT_EQ(e->error, std::optional(refusal));
    stop();
    const auto asked = backend->latest_calls();
    open();
    e = manager->entry(key());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->state, InstallState(InstallState::Installed{"1.0.0"}));
    if (c.kept) EXPECT_EQ(e->error, std::optional(refusal));
    start();
    EXPECT_TRUE(wait_idle());
    EXPECT_EQ(state_of(key()), InstallState(InstallState::Installed{"1.0.0"}));
    EXPECT_EQ(backend->latest_calls(), asked);
    stop();
  }
}

// A repair or a first install that the game folder refuses says which job
// was not done and why, as a refused update does: the folder is what must
// change, not the place the game was given.
TEST_F(WorkerTest, a_repair_or_install_refused_by_its_folder_says_what_was_not_done) {
  struct Case {
    const char* name;
    JobKind kind;
    std::function<void(const fs::path& dir)> spoil;
    const char* code;
    const char* said;  // before the reason
    const char* reason;
    InstallState state;
  };
  const Case cases[] =
      {
          {"a repair over a folder of the player's where the build has a file", JobKind::Repair,
           [](const fs::path& dir) {
    fs::remove(dir / "data/b.pak");
    write_all(dir / "data/b.pak/mine.txt", "the player's own");
           },
           "repair_refused", "The game was not repaired: ",
           "`data/b.pak` is a folder on disk but a file in the build, and it holds what is not the game's as "
           "installed: `data/b.pak/mine.txt`. Move it out of the game folder, then repair the game again.",
           InstallState::NeedsRepair{}},
          {"a repair with a folder at the installed record's temporary name", JobKind::Repair,
           [](const fs::path& dir) { fs::create_directories(install::state_dir_of(dir) / "installed.json.tmp"); },
           "repair_refused", "The game was not repaired: ",
           "a folder stands at .velmarix/installed.json.tmp, where the install writes its record",
           InstallState::NeedsRepair{}},
          {"a first install into a folder of the player's", JobKind::Install,
           [](const fs::path& dir) { write_all(dir / "mine.txt", "the player's own"); }, "install_refused",
           "The game was not installed: ", "the folder is not empty and is not a Velmarix install: it holds mine.txt",
           InstallState::Paused{0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state);
    fs::remove_all(library);
    open();
    if (c.kind == JobKind::Install) {
      publish(kBuild1, "1.0.0");
      fs::create_directories(dir);
    } else {
      install_first();
      stop();
    }
    c.spoil(dir);
    ui->clear();
    open();
    start();
    if (c.kind == JobKind::Install) {
      ASSERT_TRUE(manager->install(game(), "stable"));
    } else {
      ASSERT_TRUE(manager->enqueue(key(), c.kind));
    }
    ASSERT_TRUE(wait_idle());
    ui::UiError refusal = ui::ui_error_with_text(c.code, std::string(c.said) + c.reason);
    refusal.params["reason"] = c.reason;
    ASSERT_EQ(ui->notices().size(), 1u);
    EXPECT_EQ(ui->notices()[0].message, refusal);
    auto e = manager->entry(key());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->state, c.state);
    EXPECT_EQ(e->error, std::optional(refusal));
    stop();
  }
}

// A record that is too large, empty, of NUL bytes or cut short is named to
// the user as the record it is, not as a file of the game that is damaged:
// in the list at start, before any job, and by the job that reads it; a
// repair writes it again. A record that only a resumed install reads (the
// journal, a kept record) is passed over, and the update that passes it over
// completes.
TEST_F(WorkerTest, a_damaged_record_is_named_to_the_user) {
  enum class Damage { TooLarge, Empty, Nul, CutShort, DanglingLink };
  struct Case {
    const char* what;
    const char* record;  // inside .velmarix
    Damage damage;
    std::uint64_t size;  // of a record too large
    JobKind job;
    const char* code;  // the entry's error after the job; empty: none
  };
  const Case cases[] = {
      {"too large", "installed.json", Damage::TooLarge, 100ull << 20, JobKind::Verify, "record_too_large"},
      {"just too large", "installed.json", Damage::TooLarge, install::kMaxRecordBytes + 1, JobKind::Verify,
       "record_too_large"},
      {"too large", "pending.json", Damage::TooLarge, install::kMaxRecordBytes + 1, JobKind::Verify,
       "record_too_large"},
      {"empty", "installed.json", Damage::Empty, 0, JobKind::Verify, "record_unreadable"},
      {"NUL bytes", "installed.json", Damage::Nul, 0, JobKind::Verify, "record_unreadable"},
      {"cut short", "installed.json", Damage::CutShort, 0, JobKind::Verify, "record_unreadable"},
      {"empty", "pending.json", Damage::Empty, 0, JobKind::Verify, "record_unreadable"},
      {"NUL bytes", "pending.json", Damage::Nul, 0, JobKind::Verify, "record_unreadable"},
      {"cut short", "pending.json", Damage::CutShort, 0, JobKind::Verify, "record_unreadable"},
      {"dangling link", "pending.json", Damage::DanglingLink, 0, JobKind::Verify, "record_unreadable"},
      {"dangling link", "installed.json", Damage::DanglingLink, 0, JobKind::Verify, "record_unreadable"},
      {"too large", "kept.json", Damage::TooLarge, install::kMaxIdRecordBytes + 1, JobKind::Update, ""},
      {"too large", "staging/journal.json", Damage::TooLarge, install::kMaxIdRecordBytes + 1, JobKind::Update, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.record) + " " + c.what);
    fs::remove_all(state);
    fs::remove_all(library);
    open();
    install_first();
    stop();
    const fs::path record = install::state_dir_of(dir) / c.record;
    // A record cut short is one the client wrote: the installed one, as a
    // pending record that names the same build.
    const std::string written = content::testing::read_all(install::state_dir_of(dir) / "installed.json");
    switch (c.damage) {
      case Damage::TooLarge:
        write_all(record, "{");
        fs::resize_file(record, c.size);  // sparse: refused from its length
        break;
      case Damage::Empty:
        write_all(record, "");
        break;
      case Damage::Nul:
        write_all(record, std::string(written.size(), '\0'));
        break;
      case Damage::CutShort:
        write_all(record, written.substr(0, written.size() / 2));
        break;
      case Damage::DanglingLink:
        fs::remove(record);
        fs::create_symlink(dir / "nowhere.json", record);
        break;
    }
    open();
    publish(kBuild2, "2.0.0", "v2");
    const std::string name = fs::path(c.record).filename().string();
    const std::string text =
        *c.code == '\0' ? ""
        : std::string(c.code) == "record_too_large"
            ? "This game's install record (" + name + ") is too large to be read. Repair the game to write it again."
            : "This game's install record (" + name + ") cannot be read. Repair the game to write it again.";
    const std::string named =
        R"({"code":")" + std::string(c.code) + R"(","params":{"record":")" + name + R"("},"text":")" + text + R"("})";
    if (*c.code != '\0') {
      auto at_start = manager->entry(key());
      ASSERT_TRUE(at_start);
      EXPECT_EQ(at_start->state, InstallState(InstallState::NeedsRepair{}));
      ASSERT_TRUE(at_start->error) << "needs repair, and no word why";
      EXPECT_EQ(ui::serialize_ui_error(*at_start->error).dump(), named);
    }
    start();
    ASSERT_TRUE(manager->enqueue(key(), c.job));
    ASSERT_TRUE(wait_idle());
    auto e = manager->entry(key());
    ASSERT_TRUE(e);
    if (*c.code == '\0') {
      EXPECT_FALSE(e->error) << e->error->text;
      EXPECT_EQ(e->state, InstallState(InstallState::Installed{"2.0.0"}));
      EXPECT_FALSE(fs::exists(record));
      stop();
      continue;
    }
    ASSERT_TRUE(e->error);
    EXPECT_EQ(ui::serialize_ui_error(*e->error).dump(), named);
    ASSERT_FALSE(ui->notices().empty());
    EXPECT_EQ(ui->notices().back().message, *e->error);

    ASSERT_TRUE(manager->enqueue(key(), JobKind::Repair));
    ASSERT_TRUE(wait_idle());
    e = manager->entry(key());
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->error) << e->error->text;
    auto installed = install::read_installed(dir);
    ASSERT_TRUE(installed && *installed) << (installed ? "no record" : installed.error().message());
    EXPECT_FALSE(fs::exists(install::state_dir_of(dir) / "pending.json"));
    EXPECT_FALSE(fs::is_symlink(install::state_dir_of(dir) / "pending.json"));
    stop();
  }
}

// The discard failing must not forget a game whose build is still in place.
TEST_F(WorkerTest, failed_abandon_keeps_the_installed_build) {
  ASSERT_NO_FATAL_FAILURE(pause_held_update());
  // A staging folder that cannot be removed makes the discard fail: a file
  // appears in it once it has been emptied.
  platform::set_folder_step_hook([](std::string_view step, const platform::Folder& folder, std::string_view name) {
    if (step == "remove_folder" && name == install::kStagingDirName) write_all(folder.path_of(name) / "late", "x");
  });
  manager->cancel(kGame, "stable");
  platform::set_folder_step_hook({});
  auto e = manager->entry(key());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->state, InstallState(InstallState::Installed{"1.0.0"}));
  ASSERT_TRUE(e->error);
  EXPECT_EQ(e->error->code, "other");
  EXPECT_EQ(install::load_registry(state / "installs.json")->installs.size(), 1u);
}

TEST_F(WorkerTest, cancel_drops_a_pending_record_that_cannot_be_read) {
  ASSERT_NO_FATAL_FAILURE(pause_held_update());
  const fs::path pending = install::state_dir_of(dir) / "pending.json";
  fs::remove(pending);
  write_all(pending / "inside", "x");
  manager->cancel(kGame, "stable");
  auto e = manager->entry(key());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->state, InstallState(InstallState::Installed{"1.0.0"}));
  EXPECT_FALSE(e->error) << e->error->text;
  EXPECT_FALSE(fs::exists(pending));
}

TEST_F(WorkerTest, pause_while_the_build_is_fetched_stops_the_job) {
  publish(kBuild1, "1.0.0");
  backend->hold_manifests();
  start();
  ASSERT_TRUE(manager->install(game(), "stable"));
  backend->wait_for_manifest_waiters(1);
  ASSERT_TRUE(manager->pause(kGame, "stable"));
  backend->release_manifests();
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(state_of(key())->is<InstallState::Paused>());
  EXPECT_EQ(backend->chunks().fetches(), 0u);
  EXPECT_TRUE(event_names().empty());
  EXPECT_EQ(read_paused(state / "paused.json"), std::vector<JobKey>{key()});
}

TEST_F(WorkerTest, stop_for_restart_while_the_build_is_fetched_ends_paused_and_resumes_next_start) {
  publish(kBuild1, "1.0.0");
  backend->hold_manifests();
  start();
  ASSERT_TRUE(manager->install(game(), "stable"));
  backend->wait_for_manifest_waiters(1);
  manager->stop_for_restart();
  backend->release_manifests();
  worker.join();
  EXPECT_TRUE(state_of(key())->is<InstallState::Paused>());
  EXPECT_EQ(backend->chunks().fetches(), 0u);

  open();
  EXPECT_TRUE(state_of(key())->is<InstallState::Queued>());
  start();
  ASSERT_TRUE(wait_for_state<InstallState::Installed>(key()));
}

TEST_F(WorkerTest, stop_for_restart_during_transfer_ends_paused_and_the_worker_leaves) {
  publish(kBuild1, "1.0.0");
  publish(kBuild1, "1.0.0", "", "beta");
  backend->chunks().close_gate();
  start();
  ASSERT_TRUE(manager->install(game(), "stable"));
  ASSERT_TRUE(manager->install(game(), "beta"));
  backend->chunks().wait_for_waiters(1);
  manager->stop_for_restart();
  backend->chunks().open_gate();
  worker.join();
  EXPECT_TRUE(state_of(key())->is<InstallState::Paused>());
  EXPECT_TRUE(state_of(key("beta"))->is<InstallState::Queued>());
  EXPECT_EQ(read_jobs(state / "jobs.json").size(), 2u);
}

// After a restart that did not happen the manager runs again: a new worker
// takes the job queued while it was stopped, and the transfer the stop
// interrupted stays paused.
TEST_F(WorkerTest, resume_after_a_stop_runs_queued_jobs_and_leaves_stopped_ones_paused) {
  publish(kBuild1, "1.0.0");
  publish(kBuild1, "1.0.0", "", "beta");
  backend->chunks().close_gate();
  start();
  ASSERT_TRUE(manager->install(game(), "stable"));
  backend->chunks().wait_for_waiters(1);
  manager->stop_for_restart();
  backend->chunks().open_gate();
  worker.join();
  ASSERT_TRUE(manager->install(game(), "beta"));
  resume_worker(manager);
  ASSERT_TRUE(wait_for_state<InstallState::Installed>(key("beta")));
  EXPECT_TRUE(state_of(key())->is<InstallState::Paused>());
  ASSERT_TRUE(manager->resume(kGame, "stable"));
  ASSERT_TRUE(wait_for_state<InstallState::Installed>(key()));
}

// A repair stopped mid-transfer leaves what a kill there leaves (its pending
// record, its staging files, its job line). After the restart it goes on as
// a repair: the file whose damage only its deep look saw (the same size and
// time as recorded) is fetched again, where an update would trust its stamp.
TEST_F(WorkerTest, a_repair_stopped_mid_transfer_goes_on_as_a_repair_after_a_restart) {
  install_first();
  const fs::path damaged = dir / "data" / "b.pak";
  const std::string whole = read_all(damaged);
  content::testing::change_content_keeping_mtime(damaged);
  backend->chunks().close_gate();
  start();
  ASSERT_TRUE(manager->enqueue(key(), JobKind::Repair));
  backend->chunks().wait_for_waiters(1);
  manager->stop_for_restart();
  backend->chunks().open_gate();
  worker.join();
  ASSERT_FALSE(read_all(damaged) == whole);
  ASSERT_TRUE(install::read_pending(dir).value());

  open();
  auto e = manager->entry(key());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, JobKind::Repair);
  start();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Installed{"1.0.0"}));
  EXPECT_TRUE(read_all(damaged) == whole) << "the file damaged in its bytes alone stayed damaged";
  EXPECT_EQ(read_jobs(state / "jobs.json"), std::vector<JobLine>{});
}

// The game shows a job's end while the worker still holds the finished job
// (recording its telemetry, where this test asks on the worker's own thread,
// or about to let it go): a job the page asks for then waits behind it, and
// its line in jobs.json outlives the finished job's end; so for a job that
// ends installed, refused with the game still playable, failed, cancelled or
// paused.
TEST_F(WorkerTest, a_job_asked_the_moment_a_finished_job_shows_its_end_is_queued_behind_it) {
  struct Case {
    const char* name;
    bool installed_first;
    std::function<void(WorkerSetup&)> begin;   // queues the first job; no worker yet
    std::function<void(WorkerSetup&)> during;  // once the worker runs it
    std::string_view shows;                    // the status the first job ends with
    JobKind asked;
    std::vector<JobLine> jobs_between;  // jobs.json once the first job has ended
    std::vector<std::string> notices;   // level:code, after both jobs
    const char* version;
  };
  // A folder where the installed record's scratch file goes refuses an
  // update or a repair before it starts, and harms no verify.
  const auto block_records = [](WorkerSetup& t) {
    fs::create_directories(install::state_dir_of(t.dir) / "installed.json.tmp");
  };
  const auto hold_update = [](WorkerSetup& t) {
    t.publish(kBuild2, "2.0.0", "v2");
    t.backend->hold_manifests();
    ASSERT_TRUE(t.manager->enqueue(t.key(), JobKind::Update));
  };
  const std::vector<Case> cases =
      {
          {"install, then verify",
           false,
           [](WorkerSetup& t) {
    t.publish(kBuild1, "1.0.0");
    ASSERT_TRUE(t.manager->install(t.game(), "stable"));
           },
           {},
           "installed",
           JobKind::Verify,
           {},
           {"info:files_verified"},
           "1.0.0"},
          {"update, then repair",
           true,
           [](WorkerSetup& t) {
    t.publish(kBuild2, "2.0.0", "v2");
    ASSERT_TRUE(t.manager->enqueue(t.key(), JobKind::Update));
           },
           {},
           "installed",
           JobKind::Repair,
           {{key(), "repair"}},
           {},
           "2.0.0"},
                          {"update refused by the folder, then verify",
                           true,
                           [&](WorkerSetup& t) {
    block_records(t);
    t.publish(kBuild2, "2.0.0", "v2");
    ASSERT_TRUE(t.manager->enqueue(t.key(), JobKind::Update));
                           },
                           {},
                           "installed",
                           JobKind::Verify,
                           {},
                           {"error:update_refused", "info:files_verified"},
                           "1.0.0"},
      {"repair refused by the folder, then verify",
       true,
       [&](WorkerSetup& t) {
    block_records(t);
    ASSERT_TRUE(t.manager->enqueue(t.key(), JobKind::Repair));
       },
       {},
       "needs_repair",
       JobKind::Verify,
       {},
       {"error:repair_refused", "info:files_verified"},
       "1.0.0"},
      {"update cancelled, then verify",
       true,
       hold_update,
       [](WorkerSetup& t) {
    t.backend->wait_for_manifest_waiters(1);
    t.manager->cancel(kGame, "stable");
    t.backend->release_manifests();
       },
       "installed",
       JobKind::Verify,
       {},
       {"info:files_verified"},
       "1.0.0"},
      {"update paused, then verify",
       true,
       hold_update,
       [](WorkerSetup& t) {
    t.backend->wait_for_manifest_waiters(1);
    ASSERT_TRUE(t.manager->pause(kGame, "stable"));
    t.backend->release_manifests();
       },
       "paused",
       JobKind::Verify,
       {},
       {"info:files_verified"},
       "1.0.0"},
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerSetup t;
    if (c.installed_first) {
      ASSERT_NO_FATAL_FAILURE(t.install_first());
    }
    // Read and written on the worker thread; read here once it has ended.
    bool armed = false;
    bool asked = false;
    std::expected<void, ui::UiError> idle;
    std::expected<void, ui::UiError> queued;
    std::optional<std::vector<JobLine>> jobs_between;
    const auto ask = [&] {
      if (!armed || asked) return;
      auto s = t.state_of(t.key());
      if (s && s->status() == c.shows) {
        asked = true;
        idle = t.manager->check_idle(kGame, "stable");
        if (idle) queued = t.manager->enqueue(t.key(), c.asked);
      }
    };
    t.telemetry = telemetry::Telemetry::open(t.state, "install-1", "0.1.0", [&] {
      ask();
      return std::chrono::system_clock::now();
    });
    t.open();
    t.manager->set_job_end_hook([&](const JobKey&) { ask(); });
    testing::ScopedObserver observer(*t.ui, [&] {
      if (asked && !jobs_between && !t.manager->current_job()) jobs_between = read_jobs(t.state / "jobs.json");
    });
    ASSERT_NO_FATAL_FAILURE(c.begin(t));
    armed = true;
    t.start();
    if (c.during) {
      ASSERT_NO_FATAL_FAILURE(c.during(t));
    }
    ASSERT_TRUE(t.wait_idle());
    t.stop();

    ASSERT_TRUE(asked);
    EXPECT_TRUE(idle) << (idle ? std::string() : idle.error().code);
    EXPECT_TRUE(queued);
    EXPECT_EQ(jobs_between, c.jobs_between);
    EXPECT_EQ(t.state_of(t.key()), InstallState(InstallState::Installed{c.version}));
    std::vector<std::string> notices;
    for (const auto& n : t.ui->notices()) notices.push_back(n.level + ":" + n.message.code);
    EXPECT_EQ(notices, c.notices);
    EXPECT_EQ(read_jobs(t.state / "jobs.json"), std::vector<JobLine>{});
  }
}

// A verify tells its finding after the game shows it: a verify asked as the
// notice comes (on the worker's own thread, the finished job still held) is
// queued and runs.
TEST_F(WorkerTest, a_verify_asked_as_a_verify_reports_its_finding_is_queued_behind_it) {
  // Every event goes to the recording log; a notice first runs the hook.
  struct HookedUi final : UiEvents {
    std::shared_ptr<testing::RecordingUiEvents> log;
    std::function<void()> on_notice;
    void installs_changed() override { log->installs_changed(); }
    void notice(std::string_view level, const ui::UiError& message, std::string_view game_id) override {
      if (on_notice) on_notice();
      log->notice(level, message, game_id);
    }
  };
  install_first();
  stop();
  bool asked = false;
  std::expected<void, ui::UiError> idle;
  std::expected<void, ui::UiError> queued;
  auto hooked = std::make_shared<HookedUi>();
  hooked->log = ui;
  hooked->on_notice = [&] {
    if (asked) return;
    asked = true;
    idle = manager->check_idle(kGame, "stable");
    if (idle) queued = manager->enqueue(key(), JobKind::Verify);
  };
  manager = Manager::create(state, backend, telemetry, sessions, hooked);
  manager->set_library_dir(library);
  ASSERT_TRUE(manager->enqueue(key(), JobKind::Verify));
  start();
  ASSERT_TRUE(wait_idle());
  stop();
  hooked->on_notice = nullptr;

  ASSERT_TRUE(asked);
  EXPECT_TRUE(idle) << (idle ? std::string() : idle.error().code);
  EXPECT_TRUE(queued);
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Installed{"1.0.0"}));
  std::vector<std::string> notices;
  for (const auto& n : ui->notices()) notices.push_back(n.level + ":" + n.message.code);
  EXPECT_EQ(notices, (std::vector<std::string>{"info:files_verified", "info:files_verified"}));
}

TEST_F(WorkerTest, a_second_enqueue_keeps_one_job_of_the_first_kind) {
  install_first();
  write_all(state / "jobs.json", "[[[\"" + std::string(kGame) + "\",\"stable\"],\"update\"]]");
  ASSERT_TRUE(manager->enqueue(key(), JobKind::Repair));
  ASSERT_TRUE(manager->enqueue(key(), JobKind::Verify));
  EXPECT_EQ(manager->queued_jobs(), (std::vector<Job>{{key(), JobKind::Repair}}));
  EXPECT_EQ(manager->entry(key())->kind, JobKind::Verify);
  EXPECT_EQ(read_all(state / "jobs.json"), "[]");  // neither is persisted, the update line went
}

TEST_F(WorkerTest, unusable_game_id_from_installs_json_fails_its_job_only) {
  const std::string bad = "../../v1/admin";
  ASSERT_TRUE(install::save_registry(state / "installs.json", {{{bad, "x", "stable", "Bad", library / "x"}}}));
  write_all(state / "jobs.json", "[[[\"" + bad + "\",\"stable\"],\"install\"]]");
  publish(kBuild1, "1.0.0");
  start();
  ASSERT_TRUE(manager->install(game(), "stable"));
  ASSERT_TRUE(wait_for_state<InstallState::Installed>(key()));
  ASSERT_TRUE(wait_idle());
  auto e = manager->entry(job_key(bad, "stable"));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->state.is<InstallState::Paused>());
  EXPECT_EQ(e->error->code, "other");
  EXPECT_EQ(backend->latest_calls(), 1u);  // only the good game asked
}

TEST_F(WorkerTest, progress_events_are_throttled_during_transfer_only) {
  publish(kBuild1, "1.0.0");
  open();
  ASSERT_TRUE(manager->install(game(), "stable"));
  // During the transfer an event leaves at most every 200 ms: none for a
  // run of calls within 200 ms of the job's start, one for a run that
  // starts later, as a machine at speed makes them; a loaded machine
  // stretches a run over more windows, and each may bring one more.
  constexpr auto kThrottle = std::chrono::milliseconds(200);
  using Clock = std::chrono::steady_clock;
  const auto created = Clock::now();
  auto progress = manager->progress_callback(key());
  ui->clear();
  for (int i = 0; i < 1000; ++i)
    progress({std::uint64_t(i), 1000, std::uint64_t(i), install::InstallStage::Downloading});
  const auto first_run = Clock::now() - created;
  const auto after_first = ui->change_count();
  EXPECT_LE(after_first, static_cast<std::size_t>(first_run / kThrottle));
  EXPECT_EQ(manager->entry(key())->bytes_done, 999u);  // counters follow every call
  std::this_thread::sleep_for(std::chrono::milliseconds(210));
  const auto second_start = Clock::now();
  for (int i = 0; i < 1000; ++i) progress({1000, 1000, 1000, install::InstallStage::Downloading});
  const auto second_run = Clock::now() - second_start;
  const auto after_second = ui->change_count();
  EXPECT_GE(after_second, after_first + 1);
  EXPECT_LE(after_second, after_first + 1 + static_cast<std::size_t>(second_run / kThrottle));
  progress({1000, 1000, 1000, install::InstallStage::Verifying});
  progress({1000, 1000, 1000, install::InstallStage::Placing});
  EXPECT_EQ(ui->change_count(), after_second + 2);  // stage changes always emit
  EXPECT_TRUE(state_of(key())->is<InstallState::Verifying>());

  auto fresh = manager->progress_callback(key());
  fresh({0, 0, 0, install::InstallStage::Checking});
  EXPECT_EQ(ui->change_count(), after_second + 3);
  EXPECT_EQ(state_of(key()), InstallState(InstallState::Downloading{0.0}));
}

TEST_F(WorkerTest, speed_is_measured_over_windows_of_at_least_800_ms) {
  publish(kBuild1, "1.0.0");
  open();
  ASSERT_TRUE(manager->install(game(), "stable"));
  // The window the callback measures lies between what the test saw on
  // either side of its start and of the call, so the speed it gives is
  // bounded by those at any speed of the machine.
  using Clock = std::chrono::steady_clock;
  using Seconds = std::chrono::duration<double>;
  const auto before_start = Clock::now();
  auto progress = manager->progress_callback(key());
  const auto after_start = Clock::now();
  progress({0, 100, 500000, install::InstallStage::Downloading});
  // Only a machine stalled for 800 ms between two calls sees a first window
  // close here.
  const auto first = manager->entry(key())->bytes_per_second;
  if (Clock::now() - before_start < std::chrono::milliseconds(800)) {
    EXPECT_EQ(first, 0u);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(850));
  const auto before_call = Clock::now();
  progress({0, 100, 1000000, install::InstallStage::Downloading});
  const auto after_call = Clock::now();
  const auto speed = manager->entry(key())->bytes_per_second;
  if (first == 0) {
    // 1,000,000 bytes over the window: about 1.18 MB/s over 0.85 s at speed.
    EXPECT_GE(speed, static_cast<std::uint64_t>(1e6 / Seconds(after_call - before_start).count()));
    EXPECT_LE(speed, static_cast<std::uint64_t>(1e6 / Seconds(before_call - after_start).count()) + 1);
  }
  EXPECT_LT(speed, 1200000u);
}

TEST(DownloadErrors, map_depot_errors_to_codes) {
  struct Case {
    DepotError error;
    std::string code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {DepotError::Signature{"x"}, "file_mismatch", "A file didn't match its signature. Repair to download it again."},
      {DepotError::Integrity{"x"}, "file_mismatch", "A file didn't match its signature. Repair to download it again."},
      {DepotError::Integrity{"x", DepotError::Integrity::Fault::RecordTooLarge, "/g/.velmarix/pending.json"},
       "record_too_large",
       "This game's install record (pending.json) is too large to be read. Repair the game to write it again."},
      {DepotError::Integrity{"x", DepotError::Integrity::Fault::RecordUnreadable, "/g/.velmarix/installed.json"},
       "record_unreadable",
       "This game's install record (installed.json) cannot be read. Repair the game to write it again."},
      {DepotError::Integrity{"x", DepotError::Integrity::Fault::StagingRenamed, "bin/game.exe"}, "staging_renamed",
       "A file being installed (bin/game.exe) was given another name during the install, so it was not used. Try "
       "again to download it afresh."},
      {DepotError::NoSpace{5ull << 30, 3ull << 29}, "no_space", "Not enough disk space. 5.0 GB needed, 1.5 GB free."},
      {DepotError::Auth{"x"}, "sign_in_to_download", "Sign in to download this game."},
      {DepotError::Network{"x"}, "download_interrupted", "Download interrupted. It will resume where it stopped."},
      {DepotError::Server{404, "not_found", "gone"}, "game_unavailable", "This game isn't available right now."},
      {DepotError::Server{403, "forbidden", "no"}, "game_unavailable", "This game isn't available right now."},
      {DepotError::Server{500, "internal", "boom"}, "other", "server refused the request (500 internal): boom"},
      {DepotError::Cancelled{}, "other", "operation cancelled"},
  };
  for (const auto& c : cases) {
    const auto ui = download_error_to_ui(c.error);
    EXPECT_EQ(ui.code, c.code);
    EXPECT_EQ(ui.text, c.text);
  }
  const auto space = no_space_error(5ull << 30, 3ull << 29);
  EXPECT_EQ(ui::serialize_ui_error(space).dump(),
            R"({"code":"no_space","params":{"free_bytes":1610612736,"needed_bytes":5368709120},)"
            R"("text":"Not enough disk space. 5.0 GB needed, 1.5 GB free."})");
  EXPECT_EQ(ui::serialize_ui_error(files_verified_error(12)).dump(),
            R"({"code":"files_verified","params":{"count":12},"text":"12 of 12 files verified"})");
  EXPECT_EQ(error_code_name(DepotError::NoSpace{1, 0}), "no_space");
  EXPECT_EQ(error_code_name(DepotError::Store{"x"}), "other");
}

}  // namespace
}  // namespace velmarix::downloads
