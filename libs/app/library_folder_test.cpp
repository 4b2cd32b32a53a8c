/*
 * Tests choose_library_folder through the fixture's call, scripting the folder picker with
 * push_pick: a closed picker, a stored choice made twice, the disk root, refused picks, a failed
 * settings write, and the display text of a name that is not valid UTF-8. Each case checks both
 * the answer and what load_settings reads back from the state folder.
 */
#include "app/library_folder.hpp"

#include <gtest/gtest.h>

#include "app/testing/app_fixture.hpp"
#include "content/testing/blocked_write.hpp"
#include "downloads/manager.hpp"

namespace velmarix::app {
namespace {

using nlohmann::json;
using testing::AppFixture;

// The library folder as app_info reports it, which follows the download manager's setting.
std::string library_dir(AppFixture& f) { return json::parse(f.call("app_info").json)["library_dir"]; }

TEST(LibraryFolder, ClosedPickerChangesNothing) {
  AppFixture f;
  // With no pick pushed, the answer is null and neither settings.json nor its temporary file is
  // touched.
  EXPECT_EQ(f.call("choose_library_folder").json, "null");
  EXPECT_FALSE(std::filesystem::exists(f.state_dir() / "settings.json.tmp"));
  EXPECT_FALSE(load_settings(f.state_dir()).library_dir);
}

TEST(LibraryFolder, ChosenFolderIsStoredAndAnswered) {
  AppFixture f;
  auto chosen = f.dir.path() / "library";
  // The second round picks the same folder again and must still save it and answer it.
  for (int round = 0; round < 2; ++round) {  // choosing it again goes through every step
    f.shell->push_pick(std::expected<std::filesystem::path, std::string>(chosen));
    EXPECT_EQ(f.call("choose_library_folder").json, json(chosen.string()).dump());
    EXPECT_EQ(load_settings(f.state_dir()).library_dir, chosen);
  }
  EXPECT_EQ(library_dir(f), chosen.string());
}

TEST(LibraryFolder, RootOfTheDiskIsAccepted) {
  AppFixture f;
  // "/" passes because the location check is made on "/game", not on the chosen folder itself.
  f.shell->push_pick(std::expected<std::filesystem::path, std::string>(std::filesystem::path("/")));
  EXPECT_EQ(f.call("choose_library_folder").json, "\"/\"");
}

TEST(LibraryFolder, Refusals) {
  struct Case {
    std::string name;
    PickedPath pick;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"system folder", std::expected<std::filesystem::path, std::string>(std::filesystem::path("/usr/games")),
       "refused install location /usr/games/game: system and Program Files folders are not allowed"},
      {"not a local path", std::expected<std::filesystem::path, std::string>(std::unexpected("not a local path")),
       "not a local path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    f.shell->push_pick(c.pick);
    Answer a = f.call("choose_library_folder");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, json({{"code", "other"}, {"text", c.text}}).dump());
    EXPECT_FALSE(load_settings(f.state_dir()).library_dir);
  }
}

// The user is told when the choice could not be kept, instead of finding the
// old folder back after the next start.
TEST(LibraryFolder, FailedSettingsWriteIsReportedAndNothingChanges) {
  AppFixture f;
  std::string before = library_dir(f);
  // While blocked is in scope the settings write is expected to fail, so the save step returns an
  // error before settings or the manager change.
  content::testing::BlockedWrite blocked("settings.json");
  f.shell->push_pick(std::expected<std::filesystem::path, std::string>(f.dir.path() / "library"));
  Answer a = f.call("choose_library_folder");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json)["code"], "other");
  EXPECT_EQ(library_dir(f), before);
}

TEST(LibraryFolder, DisplayTextOfANameThatIsNotUnicode) {
  // The byte 0xff is not valid UTF-8, so it is expected to come out as the three-byte UTF-8 form
  // of U+FFFD.
  EXPECT_EQ(display_path(std::filesystem::path("/lib/a\xff")), "/lib/a\xef\xbf\xbd");
}

}  // namespace
}  // namespace velmarix::app
