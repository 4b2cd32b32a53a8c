/*
 * Drives JsonLines over a full app fixture: each test sends one input line through handle_line,
 * waits until every call it made is answered, and compares the lines the writer captured, parsed
 * as JSON. The cases cover arguments nested past kMaxArgumentDepth, fields named twice, props at
 * the limit surviving a telemetry reopen, and the error line for input the driver does not act on.
 */
#include "app/json_lines.hpp"

#include <gtest/gtest.h>

#include "app/call_text.hpp"
#include "app/testing/app_fixture.hpp"
#include "platform/mutex.hpp"
#include "telemetry/telemetry.hpp"

namespace velmarix::app {
namespace {

using nlohmann::json;
using testing::AppFixture;

constexpr std::string_view kLinesGame = "3f1c9a52-8d4e-4b7a-9c21-5e6f7a8b9c0d";

// `levels` arrays around `inner`, as text: a value built as a json would
// itself recurse that deep.
std::string nested(std::size_t levels, std::string_view inner = "0") {
  // For example nested(2) is "[[0]]"; nested(100'000) is about 200,000 bytes of text, so no deep
  // json value is ever built in the test itself.
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// An object of `levels` levels for the props of `track`.
std::string props(std::size_t levels) { return R"({"a":)" + nested(levels - 1) + "}"; }

// Makes a JSON string literal, quotes and escapes included, ready to splice into hand-built line
// text.
std::string quoted(std::string_view text) { return json(text).dump(); }

class JsonLinesTest : public ::testing::Test {
 protected:
  // Overwrites any VELMARIX_GAMES_DIR already set, so every run uses the fixture's own temporary
  // folder.
  void SetUp() override { setenv("VELMARIX_GAMES_DIR", (fixture.dir.path() / "games").c_str(), 1); }

  // Sends one line and answers the lines written for it, once every call
  // has been answered.
  std::vector<json> send(const std::string& line) {
    {
      // Cleared under the lock because answers and events may be written from other threads.
      platform::MutexLock lock(mutex_);
      out_.clear();
    }
    // None of these lines asks to exit, so handle_line must keep going.
    EXPECT_TRUE(lines_.handle_line(line));
    EXPECT_TRUE(lines_.wait_settled(std::chrono::seconds(120)));
    // Read under the same lock as the writer, since late lines may still be arriving on other
    // threads.
    platform::MutexLock lock(mutex_);
    std::vector<json> parsed;
    // json::parse throws on a line that is not JSON, which fails the test.
    for (const auto& text : out_) parsed.push_back(json::parse(text));
    return parsed;
  }

  // Declaration order matters: fixture and the mutex with out_ come before lines_, so they are
  // built first and destroyed after it; the JsonLines destructor closes the output, so the writer
  // lambda never touches out_ once it is gone.
  AppFixture fixture;
  platform::Mutex mutex_;
  std::vector<std::string> out_ GUARDED_BY(mutex_);
  JsonLines lines_{*fixture.app, *fixture.shell, [this](const std::string& line) {
                     platform::MutexLock lock(mutex_);
                     out_.push_back(line);
                   }};
};

// call_line("track", "{}") gives {"id":7,"cmd":"track","args":{}}; every call uses id 7, which is
// what answer() expects.
std::string call_line(std::string_view cmd, std::string_view args) {
  return R"({"id":7,"cmd":)" + quoted(cmd) + R"(,"args":)" + std::string(args) + "}";
}

json answer(bool ok, json value) { return json{{"id", 7}, {"ok", ok}, {"value", std::move(value)}}; }

// refused("props", "track", "recursion limit exceeded") expects the value "invalid args `props`
// for command `track`: recursion limit exceeded" with ok false.
json refused(std::string_view key, std::string_view command, std::string_view reason) {
  return answer(false, "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                           "`: " + std::string(reason));
}

TEST_F(JsonLinesTest, arguments_the_reader_cannot_hold_are_refused_with_one_answer) {
  const std::string game = quoted(kLinesGame);
  const std::string request_start =
      R"({"folder_token":"t","game_id":)" + game + R"(,"slug":"g","channel":"stable","version":"1","exe":"g",)";
  struct Case {
    std::string name;
    std::string command;
    std::string args;
    json expected;
  };
  // Depth is checked only on arguments the command reads: a deep "extra" key passes, an unknown
  // command is answered as not found, a field repeated inside an argument is refused while a
  // repeated unread key is not, and a repeated top-level argument keeps its last copy;
  // sign_in_to_install shows decoding passed.
  const std::vector<Case> cases = {
      {"props nested 100,000 deep", "track", R"({"name":"game.viewed","props":)" + props(100'000) + "}",
       refused("props", "track", "recursion limit exceeded")},
      {"props one level past the limit", "track",
       R"({"name":"game.viewed","props":)" + props(kMaxArgumentDepth + 1) + "}",
       refused("props", "track", "recursion limit exceeded")},
      {"props at the limit", "track", R"({"name":"game.viewed","props":)" + props(kMaxArgumentDepth) + "}",
       answer(true, nullptr)},
      {"optional argument nested deep", "track",
       R"({"name":"game.viewed","gameId":)" + nested(100'000) + R"(,"props":{}})",
       refused("gameId", "track", "recursion limit exceeded")},
      {"deep value under a key no argument names", "track",
       R"({"name":"game.viewed","props":{},"extra":)" + nested(100'000) + "}", answer(true, nullptr)},
      {"game nested deep", "install", R"({"game":)" + nested(100'000) + R"(,"channel":"stable"})",
       refused("game", "install", "recursion limit exceeded")},
      {"request nested deep", "workshop_push", R"({"request":)" + nested(100'000) + "}",
       refused("request", "workshop_push", "recursion limit exceeded")},
      {"unknown command with deep arguments", "nope", R"({"x":)" + nested(100'000) + "}",
       answer(false, "Command nope not found")},
      {"game names a field twice", "install",
       R"({"game":{"id":)" + game + R"(,"slug":"g","title":"G","id":)" + game + R"(},"channel":"stable"})",
       refused("game", "install", "duplicate field `id`")},
      {"game repeats a key it does not read", "install",
       R"({"game":{"id":)" + game + R"(,"x":1,"slug":"g","x":2,"title":"G"},"channel":"stable"})",
       answer(false, {{"code", "sign_in_to_install"}, {"text", "Sign in to install games."}})},
      {"a repeated argument keeps the last, flaws and all", "install",
       R"({"game":{"id":"a","id":"b"},"game":{"id":)" + game + R"(,"slug":"g","title":"G"},"channel":"stable"})",
       answer(false, {{"code", "sign_in_to_install"}, {"text", "Sign in to install games."}})},
      {"request names a field twice", "workshop_push",
       R"({"request":)" + request_start + R"("exe":"h","charter_version":"1"}})",
       refused("request", "workshop_push", "duplicate field `exe`")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must produce exactly one line: one answer, never a refusal plus an answer.
    auto written = send(call_line(c.command, c.args));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], c.expected);
  }
}

// events.json keeps the props inside three levels of its own and is read
// back with a limit of 128 levels: props the command takes must survive a
// restart, or the whole queue would be lost with them.
TEST_F(JsonLinesTest, props_at_the_depth_limit_are_read_back_after_a_restart) {
  // Props exactly at the limit are accepted, so they must also be readable after they are written
  // to disk.
  auto written = send(call_line("track", R"({"name":"game.viewed","props":)" + props(kMaxArgumentDepth) + "}"));
  ASSERT_EQ(written.size(), 1u);
  ASSERT_EQ(written[0], answer(true, nullptr));
  // A second Telemetry on the same state folder reads the queue back from disk, as the next start
  // would.
  auto reopened = telemetry::Telemetry::open(fixture.state_dir(), "install", "0.2.3");
  std::vector<json> viewed;
  for (const auto& queued : reopened->queued()) {
    // value("name", "") gives "" for a queued event without a name, so it is skipped rather than
    // throwing.
    if (queued.event.value("name", "") == "game.viewed") viewed.push_back(queued.event["props"]);
  }
  // Exactly one game.viewed event is queued, and its props compare equal to what was sent.
  EXPECT_EQ(viewed, std::vector<json>{json::parse(props(kMaxArgumentDepth))});
}

TEST_F(JsonLinesTest, lines_the_driver_does_not_act_on_get_an_error_line) {
  // A deep value under an unknown key still reaches the key check, while deep text that is not an
  // object is refused as "not a JSON object".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"nothing":1})", "no known key (cmd, pick, link, second_instance, exit)"},
      {R"({"x":)" + nested(100'000) + "}", "no known key (cmd, pick, link, second_instance, exit)"},
      {R"({"second_instance":"velmarix"})", "second_instance is not a list"},
      {R"([1])", "not a JSON object"},
      {R"({"cmd":)", "not a JSON object"},
      {nested(100'000), "not a JSON object"},
      // Text after the object is refused, whether a blank or a NUL byte
      // separates it.
      {R"({"cmd":"app_info","id":"x"} {"garbage":)", "not a JSON object"},
      {std::string(R"({"cmd":"app_info","id":"x"})") + '\0' + R"({"garbage":)", "not a JSON object"},
      {std::string(R"({"cmd":"app_info","id":"x"})") + '\0', "not a JSON object"},
  };
  for (const auto& [line, error] : cases) {
    SCOPED_TRACE(line.substr(0, 40));
    auto written = send(line);
    ASSERT_EQ(written.size(), 1u);
    // The error line echoes the whole input, including any NUL byte and the text after it.
    EXPECT_EQ(written[0], (json{{"error", error}, {"line", line}}));
  }
}

}  // namespace
}  // namespace velmarix::app
