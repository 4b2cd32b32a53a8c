/*
 * Checks the command bridge from the web interface's side by sending calls and comparing each
 * answer's ok flag and exact JSON text. The main test is a table of cases: wrong names, argument
 * refusals, each command's own errors and their order of checks, and size limits. Other tests
 * cover a raw-bytes payload, a failing job that also sends a notice, calls before the client state
 * is registered, the key order of app_info, and the command count.
 */
#include "app/bridge.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/testing/app_fixture.hpp"

namespace velmarix::app {
namespace {

using nlohmann::json;
using testing::AppFixture;

// A well-formed game id, so commands get past the id check and fail, if at all, on a later rule.
// "abc" and "" are the ids that fail it.
constexpr const char* kBridgeGame = "3f1c9a52-8d4e-4b7a-9c21-5e6f7a8b9c0d";

// Expected answer for a bridge failure: the message as a JSON string, quotes included.
std::string str(std::string_view text) { return json(text).dump(); }
// Expected answer for a command's own failure: an object with code and text. nlohmann dumps object
// keys sorted, so the text always has "code" before "text".
std::string err(std::string_view code, std::string_view text) { return json{{"code", code}, {"text", text}}.dump(); }

// One row of the table: the case name is shown on failure, the command's args, and the exact
// answer expected.
struct Case {
  std::string name;
  std::string command;
  json args;
  bool ok;
  std::string answer;
};

class BridgeTest : public ::testing::Test {
 protected:
  // Points the games directory into the fixture's directory before each test; AppInfoKeysInOrder
  // expects library_dir to be exactly this path.
  void SetUp() override { setenv("VELMARIX_GAMES_DIR", (fixture.dir.path() / "games").c_str(), 1); }
  AppFixture fixture;
};

// A name must match exactly; case and trailing blanks count. Argument refusals come before any
// command logic, and each command reports its first broken rule.
TEST_F(BridgeTest, CommandTableAnswers) {
  // The wrapper {"a":""} is 8 bytes, so props dumps to exactly 4096 bytes here and is accepted;
  // one more "x" makes 4097, which track refuses as invalid_event.
  std::string big_props(4096 - 8, 'x');  // {"a":"..."} is 8 bytes around it
  const std::vector<Case> cases = {
      {"case differs", "Install", json::object(), false, str("Command Install not found")},
      {"trailing blank", "install ", json::object(), false, str("Command install  not found")},
      {"one more character", "installs2", json::object(), false, str("Command installs2 not found")},
      {"missing key",
       "install",
       {{"game", {{"id", kBridgeGame}, {"slug", "g"}, {"title", "G"}}}},
       false,
       str("invalid args `channel` for command `install`: command install missing required key channel")},
      {"game missing field",
       "install",
       {{"game", {{"id", kBridgeGame}, {"title", "G"}}}, {"channel", "stable"}},
       false,
       str("invalid args `game` for command `install`: missing field `slug`")},
      {"null string",
       "pause",
       {{"gameId", nullptr}, {"channel", "stable"}},
       false,
       str("invalid args `gameId` for command `pause`: invalid type: null, expected a string")},
      {"number for string",
       "dev_sign_in",
       {{"email", 5}},
       false,
       str("invalid args `email` for command `dev_sign_in`: invalid type: integer `5`, expected a string")},
      {"string for boolean",
       "set_consent",
       {{"share", "yes"}},
       false,
       str("invalid args `share` for command `set_consent`: invalid type: string \"yes\", expected a boolean")},
      {"not an object has no keys", "pause", json::array({kBridgeGame, "stable"}), false,
       str("invalid args `gameId` for command `pause`: command pause missing required key gameId")},
      {"extra keys ignored", "installs", {{"gameId", kBridgeGame}}, true, "[]"},
      {"no play yet", "local_playtime", json::object(), true, "{}"},
      {"no pending link", "take_pending_link", json::object(), true, "null"},
      {"not installed",
       "resume",
       {{"gameId", kBridgeGame}, {"channel", "stable"}},
       false,
       err("not_installed", "This game is not installed.")},
      {"bad id first",
       "pause",
       {{"gameId", "abc"}, {"channel", "Stable"}},
       false,
       err("unknown_game", "Unknown game.")},
      {"channel case",
       "cancel",
       {{"gameId", kBridgeGame}, {"channel", "Stable"}},
       false,
       err("unknown_channel", "Unknown channel.")},
      {"cancel never fails", "cancel", {{"gameId", kBridgeGame}, {"channel", "beta"}}, true, "null"},
      {"install signed out",
       "install",
       {{"game", {{"id", kBridgeGame}, {"slug", "g"}, {"title", "G"}}}, {"channel", "stable"}},
       false,
       err("sign_in_to_install", "Sign in to install games.")},
      {"bad slug before bad channel",
       "install",
       {{"game", {{"id", kBridgeGame}, {"slug", "Bad_Slug"}, {"title", "G"}}}, {"channel", "nightly"}},
       false,
       err("unknown_game", "Unknown game.")},
      {"game as array",
       "install",
       {{"game", json::array({kBridgeGame, "g", "G"})}, {"channel", "alpha"}},
       false,
       err("unknown_channel", "Unknown channel.")},
      {"track without game", "track", {{"name", "game.viewed"}, {"props", json::object()}}, true, "null"},
      {"track null game",
       "track",
       {{"name", "game.viewed"}, {"gameId", nullptr}, {"props", json::object()}},
       true,
       "null"},
      {"track without props",
       "track",
       {{"name", "game.viewed"}},
       false,
       str("invalid args `props` for command `track`: command track missing required key props")},
      {"track unknown name first",
       "track",
       {{"name", "x"}, {"gameId", "bad"}, {"props", json::object()}},
       false,
       err("invalid_event", "Invalid event.")},
      {"track bad game",
       "track",
       {{"name", "game.viewed"}, {"gameId", ""}, {"props", json::object()}},
       false,
       err("unknown_game", "Unknown game.")},
      {"track props null",
       "track",
       {{"name", "game.viewed"}, {"props", nullptr}},
       false,
       err("invalid_event", "Invalid event.")},
      {"track props 4096 bytes", "track", {{"name", "search.performed"}, {"props", {{"a", big_props}}}}, true, "null"},
      {"track props 4097 bytes",
       "track",
       {{"name", "search.performed"}, {"props", {{"a", big_props + "x"}}}},
       false,
       err("invalid_event", "Invalid event.")},
      {"open other scheme",
       "open_external",
       {{"url", "mailto:a@example.com"}},
       false,
       err("other", "only web addresses can be opened")},
      {"open upper-case scheme",
       "open_external",
       {{"url", "HTTPS://example.com"}},
       false,
       err("other", "only web addresses can be opened")},
      {"open with tab",
       "open_external",
       {{"url", "https://example.com/\t"}},
       false,
       err("link_refused", "This link cannot be opened.")},
      {"open with no-break space",
       "open_external",
       {{"url", "https://example.com/\u00a0"}},
       false,
       err("link_refused", "This link cannot be opened.")},
      {"open too long",
       "open_external",
       {{"url", "https://e.com/" + std::string(2049 - 14, 'a')}},
       false,
       err("link_refused", "This link cannot be opened.")},
      {"open 2048 bytes", "open_external", {{"url", "https://e.com/" + std::string(2048 - 14, 'a')}}, true, "null"},
      {"locale", "set_interface_locale", {{"locale", "fr-FR"}}, true, "null"},
      {"update state", "client_update_state", json::object(), true,
       str(R"({"status":"disabled","current_version":"0.2.3","required":false,"notes":null})")},
      {"update check", "client_update_check", json::object(), true,
       str(R"({"status":"disabled","current_version":"0.2.3","required":false,"notes":null})")},
      {"restart without update",
       "client_update_restart",
       {{"confirm", false}},
       false,
       err("no_update_ready", "No update is ready.")},
      {"push running", "workshop_push_running", json::object(), true, "null"},
      {"push cancel", "workshop_push_cancel", json::object(), true, "null"},
      {"push signed out",
       "workshop_push",
       {{"request",
         {{"folder_token", "t"},
          {"game_id", kBridgeGame},
          {"slug", "g"},
          {"channel", "stable"},
          {"version", "1"},
          {"exe", "g"},
          {"charter_version", "1"}}}},
       false,
       err("sign_in", "Sign in to continue.")},
      {"play bad id", "play", {{"gameId", "abc"}, {"channel", "stable"}}, false, err("unknown_game", "Unknown game.")},
      {"uninstall channel case",
       "uninstall",
       {{"gameId", kBridgeGame}, {"channel", "Stable"}},
       false,
       err("unknown_channel", "Unknown channel.")},
      {"play no arguments", "play", json::object(), false,
       str("invalid args `gameId` for command `play`: command play missing required key gameId")},
      {"token signed out", "access_token", {{"anything", 1}}, true, "null"},
      {"picker closed", "choose_library_folder", json::object(), true, "null"},
      {"build picker closed", "workshop_pick_folder", json::object(), true, "null"},
      {"sign-in cancel idle", "sign_in_cancel", json::object(), true, "null"},
      {"dev sign-in before session",
       "dev_sign_in",
       {{"email", "a@b.c"}},
       false,
       err("local_only", "This sign-in only exists in the local environment.")},
  };
  // Every case runs through the same fixture call. The comparison is on the whole text, so
  // whitespace and key order in an answer matter as much as its values.
  for (const auto& c : cases) {
    // Labels any failing expectation with the case name, since all cases share one test.
    SCOPED_TRACE(c.name);
    Answer a = fixture.call(c.command, c.args);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.json, c.answer);
  }
}

// A bytes payload cannot supply a named argument, so the first argument each command reads is the
// one refused: game for install, request for workshop_push.
TEST_F(BridgeTest, RawBytesPayloadIsRefusedForTheFirstArgument) {
  for (auto [command, key] : {std::pair{"install", "game"}, std::pair{"workshop_push", "request"}}) {
    // The promise collects the answer, which may come from a task on another thread. get() blocks
    // until the responder runs exactly once.
    std::promise<Answer> p;
    // Goes through dispatch, as the shell would, rather than the fixture helper.
    dispatch(*fixture.app, Invocation{command, RawBytes{{1, 2}}, [&p](Answer x) { p.set_value(x); }});
    Answer a = p.get_future().get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, str("invalid args `" + std::string(key) + "` for command `" + command + "`: command " + command +
                          " expected a value for key " + key + " but the IPC call used a bytes payload"));
  }
}

// A refused verify job gives two signals: the UiError answer, and exactly one "notice" event at
// error level that carries the same error object and the game id.
TEST_F(BridgeTest, RefusedJobSendsANoticeAsWellAsTheAnswer) {
  // A game that was never installed, so verify fails with not_installed whatever the channel.
  Answer a = fixture.call("verify", {{"gameId", kBridgeGame}, {"channel", "demo"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json)["code"], "not_installed");
  auto notices = fixture.shell->events_named("notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].payload["level"], "error");
  // The notice's message is compared with the parsed answer object, not with a text copy of it.
  EXPECT_EQ(notices[0].payload["message"], json::parse(a.json));
  EXPECT_EQ(notices[0].payload["game_id"], kBridgeGame);
}

// Without a registered client, commands that need it fail in the bridge, not in the command. They
// answer a plain JSON string naming the client argument, not a code and text object.
TEST_F(BridgeTest, CommandsBeforeTheClientIsRegisteredAnswerAString) {
  HeadlessShell shell;
  // A bare handle on a headless shell with a default config, separate from the fixture's app.
  AppHandle bare(shell, AppConfig{});
  for (std::string command : {"installs", "session", "app_info"}) {
    std::promise<Answer> p;
    dispatch(bare, Invocation{command, json::object(), [&p](Answer x) { p.set_value(x); }});
    Answer a = p.get_future().get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, str("state not registered for argument `client` of command `" + command + "`"));
  }
}

// ordered_json keeps the keys in the order the text has them; plain json would sort them and hide
// a change of order.
TEST_F(BridgeTest, AppInfoKeysInOrder) {
  Answer a = fixture.call("app_info");
  ASSERT_TRUE(a.ok) << a.json;
  auto info = nlohmann::ordered_json::parse(a.json);
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "build_env", "forced_locale", "api_url", "web_url", "install_id",
                                            "local", "simulated", "signing_key_ids", "library_dir"}));
  EXPECT_EQ(info["build_env"], "production");
  // The service's base URL is expected without its trailing slash.
  EXPECT_EQ(info["web_url"], fixture.service.base_url());  // the trailing '/' is gone
  // The three simulated features are listed in this order.
  EXPECT_EQ(info["simulated"], json({"code_signing", "crash_reports", "client_update"}));
  // Matches the directory that SetUp placed in the environment.
  EXPECT_EQ(info["library_dir"], (fixture.dir.path() / "games").string());
}

// The longest name the look-up knows is checked where it is declared
// (bridge.cpp, a static_assert).
TEST_F(BridgeTest, ThereAreThirtyThreeCommands) { EXPECT_EQ(command_names().size(), 33u); }

}  // namespace
}  // namespace velmarix::app
