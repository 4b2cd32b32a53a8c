/*
 * Tests reading and writing settings.json in a temporary state folder through load_settings and
 * save_settings. They cover a missing file, the exact text that is written and read back, and
 * per-field reading where one bad field falls back to its default while the rest are kept. They
 * also cover whole files that cannot be read, which are moved to numbered damaged copies, and
 * writes that are refused or fail. Each test uses its own TempDir, except the damaged-file test,
 * which shares one folder so the numbered copies build up side by side.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>

#include "platform/file.hpp"
#include "platform/set_aside.hpp"
#include "content/write_file_atomic.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::app {
namespace {

using platform::testing::TempDir;

// Goes through write_file_atomic, as the client does; an ASSERT failure here ends only this
// helper, and the calling test goes on.
void write(const TempDir& dir, std::string_view text) {
  ASSERT_TRUE(content::write_file_atomic(dir.path() / "settings.json", text));
}

TEST(Settings, MissingFileGivesDefaults) {
  TempDir dir;
  // With no settings.json at all, loading gives a default-constructed Settings, compared field by
  // field with operator==.
  EXPECT_EQ(load_settings(dir.path()), Settings{});
}

TEST(Settings, WrittenLayoutAndRoundTrip) {
  TempDir dir;
  Settings s;
  s.consent_asked_accounts = {"u-1", "u-2"};
  s.share_play_data = true;
  s.first_opened = true;
  // The backslash comes out doubled in the written text below, as JSON escaping requires.
  s.library_dir = "/games/lib\\x";
  s.last_user = LastUser{"u-1", "Ada", {}, true};
  ASSERT_TRUE(save_settings(dir.path(), s));
  auto text = platform::read_small_file(dir.path() / "settings.json");
  // Both layers must hold: the read itself succeeded, and the file existed.
  ASSERT_TRUE(text && *text);
  // The layout is two-space indented, with keys in field order, an empty roles array written out,
  // and no line feed after the closing brace.
  EXPECT_EQ(**text,
            "{\n"
            "  \"consent_asked_accounts\": [\n    \"u-1\",\n    \"u-2\"\n  ],\n"
            "  \"share_play_data\": true,\n"
            "  \"first_opened\": true,\n"
            "  \"library_dir\": \"/games/lib\\\\x\",\n"
            "  \"last_user\": {\n    \"id\": \"u-1\",\n    \"display_name\": \"Ada\",\n    \"roles\": [],\n"
            "    \"has_studio\": true\n  }\n"
            "}");
  EXPECT_EQ(load_settings(dir.path()), s);
}

TEST(Settings, ReadingRules) {
  struct Case {
    std::string name;
    std::string text;
    Settings expected;
  };
  Settings only_share;
  only_share.share_play_data = true;
  Settings kept;  // every good field kept beside a bad one
  // first_opened is the bad field here, so only it keeps its default (false) while the list and
  // the folder are read.
  kept.consent_asked_accounts = {"u-1"};
  kept.library_dir = "/lib";
  Settings with_user;
  with_user.last_user = LastUser{"u-9", "", {}, false};
  // A JSON null for the list counts as a bad field and leaves the default. A last_user without an
  // id is dropped while share_play_data survives. An id alone gives a LastUser whose other fields
  // are empty or false.
  const std::vector<Case> cases = {
      {"one key", R"({"share_play_data": true})", only_share},
      {"unknown key ignored", R"({"share_play_data": true, "theme": "dark"})", only_share},
      {"trailing line feeds", "{\"share_play_data\": true}\n\n", only_share},
      {"bad first_opened keeps the rest",
       R"({"consent_asked_accounts":["u-1"],"first_opened":"yes","library_dir":"/lib"})", kept},
      {"null list keeps the rest", R"({"consent_asked_accounts":null,"share_play_data":true})", only_share},
      {"last_user without id is dropped alone", R"({"share_play_data":true,"last_user":{"display_name":"x"}})",
       only_share},
      {"last_user with only id", R"({"last_user":{"id":"u-9"}})", with_user},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write(dir, c.text);
    EXPECT_EQ(load_settings(dir.path()), c.expected);
    // None of these texts counts as a damaged file, so no set-aside copy may appear.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kDamagedSettingsName));
  }
}

TEST(Settings, UnreadableFileIsKeptAsideBesideEarlierCopies) {
  // Each text fails as a whole file: it is not JSON, has bytes before the object, has trailing
  // text, repeats a key, or has an array at the top.
  const std::vector<std::string> texts = {"not json", "\xEF\xBB\xBF{}", R"({"share_play_data": true} x)",
                                          R"({"share_play_data": true, "share_play_data": false})", "[]"};
  // One folder for all: each damaged file gets its own copy, none replaces
  // an earlier one.
  TempDir dir;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    write(dir, texts[i]);
    EXPECT_EQ(load_settings(dir.path()), Settings{});
    // Loading moves the damaged file away, so the next write starts from an empty folder.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json"));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Copies are numbered from 1 in the order the files were damaged, so text i is found at number
    // i + 1.
    auto aside = platform::read_small_file(platform::set_aside_name(dir.path() / kDamagedSettingsName, int(i) + 1));
    ASSERT_TRUE(aside && *aside) << i;
    EXPECT_EQ(**aside, texts[i]);
  }
}

TEST(Settings, PathThatIsNotUnicodeIsNotWritten) {
  TempDir dir;
  Settings s;
  s.library_dir = std::filesystem::path("/lib/\xff");
  // The save is refused before anything reaches the disk, so no settings file is created.
  EXPECT_FALSE(save_settings(dir.path(), s));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json"));
}

TEST(Settings, FailedWriteIsReported) {
  TempDir dir;
  // The state folder is a file: nothing can be written below it.
  ASSERT_TRUE(content::write_file_atomic(dir.path() / "state", "x"));
  // The failure comes back as false rather than being thrown or ignored.
  EXPECT_FALSE(save_settings(dir.path() / "state", Settings{}));
}

}  // namespace
}  // namespace velmarix::app
