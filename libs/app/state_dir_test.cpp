/*
 * Tests how the state folder is found, how folders marked or filled by another environment are set
 * aside or refused, and how the install id is kept or replaced. Environment variables come from a
 * map through env_of, so no real variables are read. Files are planted and read with plain
 * streams, bypassing the client's own writers. The last test forks a child and races two full
 * starts (state_dir then load_install_id) on a fresh folder, checking that the two processes
 * agree.
 */
#include "app/state_dir.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <vector>

#include "platform/testing/exfat_mount.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::app {
namespace {
namespace fs = std::filesystem;
using platform::testing::TempDir;

// The map is copied into the lambda. An absent name gives nullopt, while a present empty value
// gives an empty string, which state_dir treats as unset for VELMARIX_STATE_DIR only.
platform::EnvironmentLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The whole file, read as binary; a missing file reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Creates the parent folders first. The write is not atomic, so a test can plant any marker or
// file directly.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(StateDir, base_folder_comes_from_the_first_variable_that_exists) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string environment;
    std::string expected;  // relative to the temp folder, "" for the error
  };
  TempDir tmp;
  const std::string t = tmp.path().string();
  // The order tried is: a non-empty VELMARIX_STATE_DIR, then LOCALAPPDATA, XDG_STATE_HOME, and
  // finally HOME/.local/state. An empty VELMARIX_STATE_DIR falls through to HOME, and "staging",
  // not being "production", gets state-local.
  const Case cases[] = {
      {{{"LOCALAPPDATA", t + "/la"}, {"XDG_STATE_HOME", t + "/x"}}, "production", "la/Velmarix/state"},
      {{{"XDG_STATE_HOME", t + "/x"}, {"HOME", t + "/h"}}, "production", "x/Velmarix/state"},
      {{{"HOME", t + "/h"}}, "production", "h/.local/state/Velmarix/state"},
      {{{"HOME", t + "/h"}}, "local", "h/.local/state/Velmarix/state-local"},
      {{{"VELMARIX_STATE_DIR", ""}, {"HOME", t + "/h2"}}, "staging", "h2/.local/state/Velmarix/state-local"},
      {{{"VELMARIX_STATE_DIR", t + "/chosen"}, {"HOME", t + "/h"}}, "production", "chosen"},
      {{}, "production", ""},
  };
  for (const auto& c : cases) {
    auto dir = state_dir(env_of(c.vars), c.environment);
    if (c.expected.empty()) {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error().message(), "no user data folder on this system");
      continue;
    }
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, tmp.path() / c.expected);
    // The claim writes the environment name exactly, with no line feed.
    EXPECT_EQ(read(*dir / "env"), c.environment);
  }
}

TEST(StateDir, first_start_creates_marker_and_id_and_second_start_reuses_them) {
  TempDir tmp;
  auto dir = state_dir(env_of({{"LOCALAPPDATA", tmp.path().string()}}), "production");
  ASSERT_TRUE(dir);
  auto id = load_install_id(*dir);
  ASSERT_TRUE(id);
  // Thirty-six characters is the hyphenated 8-4-4-4-12 UUID text.
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ(read(*dir / "install_id"), *id);
  auto marker_time = fs::last_write_time(*dir / "env");
  auto again = state_dir(env_of({{"LOCALAPPDATA", tmp.path().string()}}), "production");
  ASSERT_TRUE(again);
  // A marker that already matches returns before the claim, so env is not rewritten and its time
  // stays the same.
  EXPECT_EQ(fs::last_write_time(*dir / "env"), marker_time);
  EXPECT_EQ(*load_install_id(*dir), *id);
}

// A drive whose file system has neither a no-replace move nor hard links
// (exFAT through FUSE) still takes a fresh state folder and its install id.
TEST(StateDir, a_fresh_folder_on_an_exfat_drive_gets_its_install_id) {
  auto drive = velmarix::platform::testing::ExfatMount::create();
  // Skipped where no exFAT drive can be mounted.
  if (!drive) GTEST_SKIP() << drive.error();
  auto dir = state_dir(env_of({{"LOCALAPPDATA", (*drive)->path().string()}}), "production");
  ASSERT_TRUE(dir) << dir.error().message();
  auto id = load_install_id(*dir);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(read(*dir / "install_id"), *id);
  EXPECT_EQ(*load_install_id(*dir), *id);
}

TEST(StateDir, foreign_markers_move_the_folder_aside_to_the_next_free_copy) {
  struct Case {
    std::string marker;
    std::string copy;  // "" when the folder stays
  };
  // Markers are compared after trimming, so "production\n" stays. A foreign name is kept when it
  // is 1 to 32 characters of lowercase letters, digits or hyphens; "Staging", an empty marker and
  // 33 letters all become "unknown".
  const Case cases[] = {
      {"production\n", ""},
      {"local", "state.local.bak"},
      {"Staging", "state.unknown.bak"},
      {"", "state.unknown.bak"},
      {std::string(33, 'a'), "state.unknown.bak"},
      {"qa-2", "state.qa-2.bak"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    fs::path folder = tmp.path() / "Velmarix" / "state";
    write(folder / "env", c.marker);
    // Planted so the test can see that the whole folder moved rather than only its marker.
    write(folder / "settings.json", "{}");
    auto moved = set_aside_foreign_state(folder, "production");
    ASSERT_TRUE(moved) << moved.error().message();
    // A moved folder is made again and claimed with "production"; a kept folder's marker is left
    // byte for byte, line feed included.
    EXPECT_EQ(read(folder / "env"), c.copy.empty() ? c.marker : "production");
    if (c.copy.empty()) {
      EXPECT_FALSE(*moved);
      EXPECT_TRUE(fs::exists(folder / "settings.json"));
    } else {
      ASSERT_TRUE(*moved);
      EXPECT_EQ(**moved, tmp.path() / "Velmarix" / c.copy);
      EXPECT_TRUE(fs::exists(**moved / "settings.json"));
      EXPECT_FALSE(fs::exists(folder / "settings.json"));
    }
  }
}

TEST(StateDir, copies_are_numbered_and_run_out_after_ninety_nine) {
  TempDir tmp;
  fs::path folder = tmp.path() / "state";
  // The plain ".bak" name is taken, so the first copy becomes ".bak.2".
  fs::create_directories(tmp.path() / "state.x.bak");
  write(folder / "env", "x");
  auto moved = set_aside_foreign_state(folder, "production");
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ(**moved, tmp.path() / "state.x.bak.2");

  // With ".bak" and ".bak.2" to ".bak.99" all taken, set_aside reports file_exists. The error is
  // returned before the claim, so the marker still reads "x".
  for (int i = 3; i <= 99; ++i) fs::create_directories(tmp.path() / ("state.x.bak." + std::to_string(i)));
  write(folder / "env", "x");
  auto refused = set_aside_foreign_state(folder, "production");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "too many set-aside copies of " + folder.string() + "; remove old `.bak` folders");
  EXPECT_EQ(read(folder / "env"), "x");
}

TEST(StateDir, unmarked_folders_are_adopted_set_aside_or_refused_by_who_made_them) {
  TempDir tmp;
  // Empty and unmarked: claimed in place by any client.
  fs::path empty = tmp.path() / "empty";
  // With no entries and no marker, nothing is set aside and the folder is claimed in place.
  fs::create_directories(empty);
  ASSERT_TRUE(set_aside_foreign_state(empty, "production"));
  EXPECT_EQ(read(empty / "env"), "production");

  // In use without a marker at the client's own place: a development client's.
  fs::path own = tmp.path() / "own" / "state";
  write(own / "jobs.json", "[]");
  // Under the default origin, a production client treats an unmarked folder with entries as a
  // local client's and moves it to "state.local.bak".
  auto moved = set_aside_foreign_state(own, "production");
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ(**moved, tmp.path() / "own" / "state.local.bak");

  // The same folder is adopted by a local client.
  fs::path adopted = tmp.path() / "adopted";
  write(adopted / "jobs.json", "[]");
  // A local client never sets aside an unmarked folder, so it returns no copy and the files stay.
  auto kept = set_aside_foreign_state(adopted, "local");
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
  EXPECT_TRUE(fs::exists(adopted / "jobs.json"));

  // A folder the user named that holds their own files is never renamed.
  fs::path chosen = tmp.path() / "documents";
  write(chosen / "letter.txt", "dear");
  // Going through state_dir with VELMARIX_STATE_DIR makes the origin UserChosen, which turns the
  // unmarked, non-empty folder into an error with nothing written or moved.
  auto refused = state_dir(env_of({{"VELMARIX_STATE_DIR", chosen.string()}}), "production");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), content::DepotError::Kind::Other);
  EXPECT_TRUE(fs::exists(chosen / "letter.txt"));
  EXPECT_FALSE(fs::exists(chosen / "env"));
  EXPECT_FALSE(fs::exists(tmp.path() / "documents.local.bak"));
}

TEST(StateDir, an_unreadable_marker_is_an_io_error_naming_it) {
  TempDir tmp;
  // A folder named env makes reading the marker fail, and the Io error carries the marker's path,
  // not the state folder's.
  fs::create_directories(tmp.path() / "state" / "env");
  auto result = set_aside_foreign_state(tmp.path() / "state", "production");
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().kind(), content::DepotError::Kind::Io);
  EXPECT_EQ(result.error().get_if<content::DepotError::Io>()->path, tmp.path() / "state" / "env");
}

TEST(InstallId, usual_uuid_forms_are_kept_and_anything_else_is_replaced) {
  struct Case {
    std::string content;
    std::string kept;  // "" when replaced
  };
  // Accepted ids are returned trimmed, and the file is left as it was, surrounding space included.
  // Anything is_uuid_text rejects is replaced by a fresh id, and the file is rewritten.
  const Case cases[] = {
      {"0F8FAD5B-D9CB-469F-A165-70867728950E\n", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
      {" {0f8fad5b-d9cb-469f-a165-70867728950e} ", "{0f8fad5b-d9cb-469f-a165-70867728950e}"},
      {"0f8fad5bd9cb469fa16570867728950e", "0f8fad5bd9cb469fa16570867728950e"},
      {"not an id", ""},
      {"\xff\xfe", ""},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    write(tmp.path() / "install_id", c.content);
    auto id = load_install_id(tmp.path());
    ASSERT_TRUE(id);
    if (!c.kept.empty()) {
      EXPECT_EQ(*id, c.kept);
      EXPECT_EQ(read(tmp.path() / "install_id"), c.content);
    } else {
      EXPECT_EQ(id->size(), 36u);
      // In the 8-4-4-4-12 form, index 14 is the version digit, which is 4 for a version-4 UUID.
      EXPECT_EQ((*id)[14], '4');
      EXPECT_EQ(read(tmp.path() / "install_id"), *id);
    }
  }
}

// The set-up's first steps, as a start runs them: the folder, then the id.
content::Result<std::string> start_up(const fs::path& folder, std::string_view environment) {
  // The folder is named through VELMARIX_STATE_DIR, so it is UserChosen. Mistaking the other
  // process's claim for foreign files would then end in an error rather than a silent set-aside.
  auto dir = state_dir(env_of({{"VELMARIX_STATE_DIR", folder.string()}}), environment);
  if (!dir) return std::unexpected(dir.error());
  return load_install_id(*dir);
}

// One start in a child process and one here, released together on a fresh
// folder: what each answered, or what went wrong with the pair.
std::string race_two_starts(const fs::path& folder, std::string_view environment) {
  // report carries the child's answer to the parent; go releases the child once the parent is
  // ready.
  int report[2];
  int go[2];
  if (::pipe(report) != 0 || ::pipe(go) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(report[0]);
    ::close(go[1]);
    // Both start together, whatever the fork took.
    char byte;
    (void)!::read(go[0], &byte, 1);
    // The child blocks on the go byte, so both starts begin at nearly the same moment.
    auto id = start_up(folder, environment);
    // Failures are prefixed with "failed:", so they can never equal a real id.
    const std::string text = id ? *id : "failed: " + id.error().message();
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(go[0]);
  (void)!::write(go[1], "g", 1);
  ::close(go[1]);
  // The parent starts right after releasing the child, racing it on the same folder.
  auto mine = start_up(folder, environment);
  std::string theirs;
  char buffer[512];
  // Reads until end of file. That comes only once the child exits, because the parent closed its
  // own write end of report above; without that close the read would never end.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) theirs.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  (void)::waitpid(child, &status, 0);
  if (!mine) return "failed here: " + mine.error().message();
  // Both processes must answer with the same id, and the file must hold it.
  if (theirs != *mine) return "the child answered " + theirs + ", this process " + *mine;
  if (read(folder / "install_id") != *mine) return "install_id holds " + read(folder / "install_id");
  if (read(folder / "env") != environment) return "env holds " + read(folder / "env");
  // The parent folder must hold only the state folder; any sibling means one start set the folder
  // aside.
  for (const auto& entry : fs::directory_iterator(folder.parent_path())) {
    if (entry.path() != folder) return "set aside to " + entry.path().filename().string();
  }
  // An empty string means the pair went right.
  return {};
}

// Two clients started at once on a fresh state folder (a game link and a
// click): both set up, they share one install id, and neither takes the
// other's claim of the folder for a foreign client's.
TEST(StateDir, two_processes_starting_at_once_on_a_fresh_folder_share_it_and_its_id) {
  // Both environments are raced: for production an unmarked folder with entries would be set
  // aside, while for local it would not.
  constexpr int kRounds = 40;
  for (const char* environment : {"local", "production"}) {
    int failed = 0;
    std::string first;
    for (int round = 0; round < kRounds; ++round) {
      TempDir tmp;
      const std::string fault = race_two_starts(tmp.path() / "state", environment);
      if (fault.empty()) continue;
      // Every failure is counted, but only the first is kept for the message.
      if (failed++ == 0) first = fault;
    }
    EXPECT_EQ(failed, 0) << environment << ": " << failed << " of " << kRounds << " pairs went wrong, first: " << first;
  }
}

}  // namespace
}  // namespace velmarix::app
