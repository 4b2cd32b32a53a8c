/*
 * Tests how default_game_folder picks a folder and how the registry is loaded, saved and upserted.
 * GamesEnv sets the three variables that choose the games folder for one scope and restores them
 * when it ends. error_text folds a path result or its error into one string, so one table of cases
 * can check successes and failures alike. The Registry fixture gives each test a fresh temporary
 * folder. Its installs.json sits in a "state" subfolder that no test creates before its first save
 * or upsert.
 */
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "install/registry.hpp"
#include "content/testing/test_build.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::install {
namespace {

// Sets (or unsets, with nullopt) the variables that choose the games folder
// for one test and restores the previous values afterwards.
class GamesEnv {
 public:
  // Each variable is set once per object. saved_ is keyed by name, so setting one name twice would
  // record the first new value instead of the process's own.
  GamesEnv(std::optional<std::string> games, std::optional<std::string> profile, std::optional<std::string> home) {
    set("VELMARIX_GAMES_DIR", games);
    set("USERPROFILE", profile);
    set("HOME", home);
  }
  // Restores every saved variable. One that was unset before is unset again rather than set to
  // empty.
  ~GamesEnv() {
    for (auto& [name, value] : saved_) apply(name, value);
  }

 private:
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    // The value getenv returns is copied before apply runs, because a later setenv may overwrite
    // the storage it points to.
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    apply(name, value);
  }
  // The third setenv argument, 1, replaces a value that is already set. Without it, the variable
  // would keep its earlier value.
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Success is prefixed with "ok: ". A folder path then never compares equal to an error message in
// the tables below.
std::string error_text(const content::Result<std::filesystem::path>& r) {
  return r ? "ok: " + r->string() : r.error().message();
}

TEST(DefaultGameFolder, names_the_folder_after_slug_and_channel) {
  GamesEnv env(std::nullopt, std::nullopt, "/home/player");
  struct Case {
    std::string slug, channel, want;
  };
  // The slug rules as these cases show them: 64 letters pass and 65 fail. Lowercase letters and
  // dashes pass, dashes alone included. Uppercase, underscore, slash and the empty slug fail.
  // Channels are compared case-sensitively.
  const Case cases[] = {
      {"x", "stable", "ok: /home/player/VelmarixGames/x"},
      {"x", "demo", "ok: /home/player/VelmarixGames/x-demo"},
      {"lantern-fall", "beta", "ok: /home/player/VelmarixGames/lantern-fall-beta"},
      {std::string(64, 'a'), "stable", "ok: /home/player/VelmarixGames/" + std::string(64, 'a')},
      {"---", "stable", "ok: /home/player/VelmarixGames/---"},
      {"-a-", "stable", "ok: /home/player/VelmarixGames/-a-"},
      {std::string(65, 'a'), "stable", "invalid game slug `" + std::string(65, 'a') + "`"},
      {"", "stable", "invalid game slug ``"},
      {"My-Game", "stable", "invalid game slug `My-Game`"},
      {"my_game", "stable", "invalid game slug `my_game`"},
      {"a/b", "stable", "invalid game slug `a/b`"},
      {"x", "Stable", "unknown channel `Stable`"},
      {"x", "", "unknown channel ``"},
      // The slug is checked before the channel.
      {"Bad", "nightly", "invalid game slug `Bad`"},
  };
  // The streamed slug and channel name the failing row, since the loop reports every row's result.
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(default_game_folder(c.slug, c.channel)), c.want) << c.slug << " / " << c.channel;
  }
}

TEST(DefaultGameFolder, takes_the_base_from_the_first_usable_variable) {
  using O = std::optional<std::string>;
  struct Case {
    O games, profile, home;
    std::string want;
  };
  // Each row gives VELMARIX_GAMES_DIR, USERPROFILE, HOME and the expected folder for slug "x" on
  // "stable".
  const Case cases[] = {
      {"/data/games", "/users/p", "/home/p", "ok: /data/games/x"},
      // An empty games folder counts as unset.
      {"", "/users/p", "/home/p", "ok: /users/p/VelmarixGames/x"},
      {std::nullopt, std::nullopt, "/home/p", "ok: /home/p/VelmarixGames/x"},
      // An empty or relative user folder never gives a relative game folder:
      // the next source is used, and with none left the call is refused.
      {std::nullopt, "", "/home/p", "ok: /home/p/VelmarixGames/x"},
      {std::nullopt, "relative", "/home/p", "ok: /home/p/VelmarixGames/x"},
      {"", "", "", "no user folder on this system"},
      {std::nullopt, "", std::nullopt, "no user folder on this system"},
      {std::nullopt, std::nullopt, std::nullopt, "no user folder on this system"},
  };
  for (const auto& c : cases) {
    // The GamesEnv is built inside the loop, so it restores the environment at the end of each
    // row. Each row then starts from the process's own values, not from the previous row's.
    GamesEnv env(c.games, c.profile, c.home);
    EXPECT_EQ(error_text(default_game_folder("x", "stable")), c.want)
        << c.games.value_or("<unset>") << " | " << c.profile.value_or("<unset>") << " | " << c.home.value_or("<unset>");
  }
}

namespace fs = std::filesystem;

using content::testing::read_all;
using content::testing::write_all;

class Registry : public ::testing::Test {
 protected:
  platform::testing::TempDir tmp_;
  // This initializer uses tmp_, so it relies on tmp_ being declared first. Members are initialized
  // in declaration order.
  fs::path path_ = tmp_.path() / "state" / "installs.json";
};

const std::string kGameA = "11111111-1111-4111-8111-111111111111";
const std::string kGameB = "22222222-2222-4222-8222-222222222222";

TEST_F(Registry, first_upsert_creates_the_file_with_that_entry_in_two_space_indentation) {
  // Both upserts run with no "state" folder created beforehand. The second entry has a non-ASCII
  // title with quotes and a path with backslashes, so the expected text shows how each is escaped.
  ASSERT_TRUE(upsert_install_entry(path_, {kGameA, "lantern-fall", "stable", "", "/games/lantern-fall"}));
  ASSERT_TRUE(upsert_install_entry(path_, {kGameB, "x", "beta", "Ça \"va\"", "C:\\Games\\x-beta"}));
  EXPECT_EQ(content::testing::read_all(path_),
            "{\n"
            "  \"installs\": [\n"
            "    {\n"
            "      \"game_id\": \"" +
                kGameA +
                "\",\n"
                "      \"slug\": \"lantern-fall\",\n"
                "      \"channel\": \"stable\",\n"
                "      \"title\": \"\",\n"
                "      \"dir\": \"/games/lantern-fall\"\n"
                "    },\n"
                "    {\n"
                "      \"game_id\": \"" +
                kGameB +
                "\",\n"
                "      \"slug\": \"x\",\n"
                "      \"channel\": \"beta\",\n"
                "      \"title\": \"Ça \\\"va\\\"\",\n"
                "      \"dir\": \"C:\\\\Games\\\\x-beta\"\n"
                "    }\n"
                "  ]\n"
                "}");
  // No file named installs.json.tmp is left beside the registry once the save has finished.
  EXPECT_FALSE(fs::exists(path_.string() + ".tmp"));
}

TEST_F(Registry, empty_registry_is_saved_with_an_empty_list_on_the_key_line) {
  ASSERT_TRUE(save_registry(path_, {}));
  // An empty list is written as "[]" on the key's own line, not opened over two lines.
  EXPECT_EQ(content::testing::read_all(path_), "{\n  \"installs\": []\n}");
}

TEST_F(Registry, missing_file_loads_empty) {
  auto loaded = load_registry(path_);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->installs.empty());
}

TEST_F(Registry, reads_any_key_order_skips_unknown_keys_and_defaults_the_title) {
  fs::create_directories(path_.parent_path());
  // The "version" key and the nested "extra" value are unknown and must be skipped. The first
  // entry's keys come in reverse order and it has no title.
  content::testing::write_all(path_, R"({"version": 3, "installs": [
    {"dir": "/g/a", "extra": {"deep": [1, null]}, "channel": "stable", "slug": "a", "game_id": "A"},
    {"game_id": "A", "slug": "a", "channel": "stable", "title": "Again", "dir": "/g/a2"}
  ]})");
  auto loaded = load_registry(path_);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Duplicates in the file are not merged by a load.
  const std::vector<InstallEntry> want = {{"A", "a", "stable", "", "/g/a"}, {"A", "a", "stable", "Again", "/g/a2"}};
  EXPECT_EQ(loaded->installs, want);

  // A save writes every key back, the empty title included.
  ASSERT_TRUE(save_registry(path_, *loaded));
  // In the first entry, the empty title is written and comes right before "dir". This shows the
  // write order of the keys.
  EXPECT_NE(content::testing::read_all(path_).find("\"title\": \"\",\n      \"dir\": \"/g/a\""), std::string::npos);
}

TEST_F(Registry, upsert_replaces_the_same_game_and_channel_and_moves_it_to_the_end) {
  fs::create_directories(path_.parent_path());
  // Two rows share the identity (A, stable). Upsert drops both, and the others stay in their
  // order.
  content::testing::write_all(path_, R"({"installs": [
    {"game_id": "A", "slug": "a", "channel": "stable", "dir": "/old/a"},
    {"game_id": "A", "slug": "a", "channel": "beta", "dir": "/g/a-beta"},
    {"game_id": "A", "slug": "a", "channel": "stable", "dir": "/older/a"},
    {"game_id": "a", "slug": "a", "channel": "stable", "dir": "/g/lower"},
    {"game_id": "B", "slug": "b", "channel": "stable", "dir": "/g/b"}
  ]})");
  ASSERT_TRUE(upsert_install_entry(path_, {"A", "a", "stable", "New", "/new/a"}));
  auto loaded = load_registry(path_);
  ASSERT_TRUE(loaded);
  const std::vector<InstallEntry> want = {
      {"A", "a", "beta", "", "/g/a-beta"},
      {"a", "a", "stable", "", "/g/lower"},  // identity is case-sensitive
      {"B", "b", "stable", "", "/g/b"},
      {"A", "a", "stable", "New", "/new/a"},
  };
  EXPECT_EQ(loaded->installs, want);
}

TEST_F(Registry, unparsable_file_loads_empty_but_is_kept_aside_from_the_next_save) {
  // Each text fails to parse for its own reason. These include an empty file, a missing or
  // non-list "installs", an entry without "dir", a duplicated key, bytes before the opening brace,
  // a "dir" that is not a string, and a cut-off file.
  const std::string damaged[] = {
      "",
      "{}",
      R"({"installs": 5})",
      R"({"installs": [{"game_id": "A", "slug": "a", "channel": "stable"}]})",
      R"({"installs": [], "installs": []})",
      "\xEF\xBB\xBF{\"installs\": []}",
      R"({"installs": [{"game_id": "A", "slug": "a", "channel": "stable", "dir": 7}]})",
      "{\"installs\": [",
  };
  fs::create_directories(path_.parent_path());
  // All copies set aside stay in the folder, so each load takes the next free name. Row 0 gets
  // ".damaged", row 1 ".damaged.2", and row 7 ".damaged.8".
  for (std::size_t i = 0; i < std::size(damaged); ++i) {
    content::testing::write_all(path_, damaged[i]);
    auto loaded = load_registry(path_);
    ASSERT_TRUE(loaded) << i << ": " << loaded.error().message();
    EXPECT_TRUE(loaded->installs.empty()) << i;
    // Each damaged file goes to its own name; none overwrites an earlier one.
    const fs::path aside = path_.string() + ".damaged" + (i == 0 ? "" : "." + std::to_string(i + 1));
    EXPECT_EQ(content::testing::read_all(aside), damaged[i]) << i;
    // The damaged file was moved, not copied. The next write_all therefore creates installs.json
    // afresh.
    EXPECT_FALSE(fs::exists(path_)) << i;
  }

  // A save after the loads leaves the earliest copy untouched and holds only the new entry.
  ASSERT_TRUE(upsert_install_entry(path_, {"A", "a", "stable", "", "/g/a"}));
  EXPECT_EQ(content::testing::read_all(path_.string() + ".damaged"), damaged[0]);
  EXPECT_EQ(load_registry(path_)->installs.size(), 1u);
}

TEST_F(Registry, unreadable_file_is_an_io_error_and_upsert_writes_nothing) {
  // A folder in the file's place is a read failure, not a parse failure. It is reported as Io with
  // the registry's path instead of being moved aside.
  fs::create_directories(path_);  // installs.json is a folder
  auto loaded = load_registry(path_);
  ASSERT_FALSE(loaded);
  ASSERT_TRUE(loaded.error().is<content::DepotError::Io>());
  EXPECT_EQ(loaded.error().get_if<content::DepotError::Io>()->path, path_);

  // Upsert stops at the load error. The folder is still there and no temporary file is left.
  auto upserted = upsert_install_entry(path_, {"A", "a", "stable", "", "/g/a"});
  ASSERT_FALSE(upserted);
  EXPECT_TRUE(upserted.error().is<content::DepotError::Io>());
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_FALSE(fs::exists(path_.string() + ".tmp"));
}

TEST_F(Registry, folder_that_is_not_utf8_is_refused_and_the_file_keeps_its_content) {
  // This first gives the file valid content, to compare against after the failed save.
  ASSERT_TRUE(upsert_install_entry(path_, {"A", "a", "stable", "", "/g/a"}));
  const std::string before = content::testing::read_all(path_);

  const fs::path bad("/g/\xFF\xFE");
  // The error names the folder path that holds bytes which are not valid UTF-8, not the registry
  // path.
  auto saved = save_registry(path_, {{{"B", "b", "stable", "", bad}}});
  ASSERT_FALSE(saved);
  ASSERT_TRUE(saved.error().is<content::DepotError::Io>());
  EXPECT_EQ(saved.error().get_if<content::DepotError::Io>()->path, bad);
  EXPECT_EQ(content::testing::read_all(path_), before);
}

}  // namespace
}  // namespace velmarix::install
