/*
 * Exercises PageBridge against a headless back end: listener registration and delivery, the
 * refusal text for each verdict, messages nested too deep or followed by extra text, and the
 * hand-off of application commands. The fixture records each delivery in delivered_, and its call
 * helper returns whatever answer the reply callback received.
 */
#include "shell/page_bridge.hpp"

#include <gtest/gtest.h>

#include "app/headless_shell.hpp"

namespace velmarix::desktop {
namespace {

struct Delivered {
  long long handler;
  nlohmann::json message;
};

class PageBridgeTest : public ::testing::Test {
 protected:
  app::Answer call(std::string_view command, nlohmann::json args, bool local = true) {
    // This sentinel survives only if the reply has not run by the time call returns; the
    // application-command test uses that to see that the back end answered.
    app::Answer out{false, "\"unanswered\""};
    bridge_.call(command, std::move(args), local, [&](app::Answer a) { out = std::move(a); });
    return out;
  }
  long long listen(const std::string& event, long long handler) {
    // The target argument is sent as the page sends it, but the bridge does not read it.
    auto a = call("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}});
    EXPECT_TRUE(a.ok) << a.json;
    return nlohmann::json::parse(a.json).get<long long>();
  }

  app::HeadlessShell shell_;
  app::AppHandle app_{shell_, app::AppConfig{}};
  std::vector<Delivered> delivered_;
  PageBridge bridge_{app_, [this](long long h, const nlohmann::json& m) { delivered_.push_back({h, m}); }};
};

TEST_F(PageBridgeTest, events_reach_the_callbacks_that_listen_for_them) {
  long long a = listen("installs-changed", 11);
  long long b = listen("notice", 12);
  // Only the installs-changed listener hears this, and the event named unheard has no listener, so
  // one delivery results.
  bridge_.emit("installs-changed", nullptr);
  bridge_.emit("unheard", 1);
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].handler, 11);
  // The message carries the listener's event id a; the handler 11 travels separately.
  EXPECT_EQ(delivered_[0].message, (nlohmann::json{{"event", "installs-changed"}, {"id", a}, {"payload", nullptr}}));

  // The page's own emit goes round to its listeners.
  EXPECT_TRUE(call("plugin:event|emit", {{"event", "notice"}, {"payload", {{"level", "info"}}}}).ok);
  ASSERT_EQ(delivered_.size(), 2u);
  EXPECT_EQ(delivered_[1].message["id"], b);
  EXPECT_EQ(delivered_[1].message["payload"]["level"], "info");

  // After b is removed, the next notice reaches no one and the count stays at two.
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "notice"}, {"eventId", b}}).ok);
  bridge_.emit("notice", 2);
  EXPECT_EQ(delivered_.size(), 2u);

  // A new document starts without listeners.
  bridge_.reset();
  bridge_.emit("installs-changed", nullptr);
  EXPECT_EQ(delivered_.size(), 2u);
}

TEST_F(PageBridgeTest, refusals_answer_their_text_and_run_nothing) {
  struct Case {
    const char* command;
    nlohmann::json args;
    bool local;
    const char* answer;
  };
  // window|close and dialog|open are known to the catalogue but not granted, so they are not
  // allowed. The non-local listen fails because the only grant is local-only. path|join is allowed
  // but not served here, so it reads as not found.
  const Case cases[] = {
      {"plugin:window|close", nlohmann::json::object(), true, "Command plugin:window|close not allowed by ACL"},
      {"plugin:dialog|open", nlohmann::json::object(), true, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:event|listen",
       {{"event", "notice"}, {"handler", 1}},
       false,
       "Command plugin:event|listen not allowed by ACL"},
      {"no_such_command", nlohmann::json::object(), true, "Command no_such_command not found"},
      // Allowed for the page, but a command this shell does not have.
      {"plugin:path|join", nlohmann::json::object(), true, "Command plugin:path|join not found"},
      {"plugin:event|listen",
       {{"event", "bad name!"}, {"handler", 1}},
       true,
       "invalid args `event` for command `plugin:event|listen`"},
      {"plugin:event|listen",
       {{"event", "notice"}, {"handler", "1"}},
       true,
       "invalid args `handler` for command `plugin:event|listen`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    app::Answer a = call(c.command, c.args, c.local);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, nlohmann::json(c.answer).dump());
  }
  // No refused call added a listener or raised a back-end event.
  EXPECT_EQ(bridge_.listener_count("notice"), 0u);
  EXPECT_EQ(shell_.events().size(), 0u);
}

// The page's messages as text: a value nested far too deep is refused as its
// argument, before anything copies it, and every message gets one answer.
TEST_F(PageBridgeTest, messages_nested_too_deep_get_one_refusal) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  listen("notice", 5);
  struct Case {
    std::string name;
    std::string message;
    std::string answer;
  };
  // The application command's flaw is reported by the back end and the emit's by event_command. A
  // deep cmd is not a string, and a deep or broken message is not an object, so both get the
  // generic refusal.
  const std::vector<Case> cases = {
      {"application command", R"({"cmd":"open_external","args":{"url":)" + deep + "}}",
       "invalid args `url` for command `open_external`: recursion limit exceeded"},
      {"event payload", R"({"cmd":"plugin:event|emit","args":{"event":"notice","payload":)" + deep + "}}",
       "invalid args `payload` for command `plugin:event|emit`: recursion limit exceeded"},
      {"deep name", R"({"cmd":)" + deep + R"(,"args":{}})", "invalid bridge message"},
      {"deep message", deep, "invalid bridge message"},
      {"not JSON", "{", "invalid bridge message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int answers = 0;
    app::Answer out;
    bridge_.call_message(c.message, true, [&](app::Answer a) {
      ++answers;
      out = std::move(a);
    });
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.json, nlohmann::json(c.answer).dump());
  }
  // The too-deep emit was not delivered to the notice listener registered with handler 5.
  EXPECT_TRUE(delivered_.empty());
}

TEST_F(PageBridgeTest, text_after_the_message_is_refused_after_a_nul_byte_as_after_a_blank) {
  const std::string message = R"({"cmd":"app_info","args":{}})";
  // The message followed by a blank and garbage, by a NUL and garbage, and by a NUL alone: the
  // test expects each to be refused alike.
  for (const std::string& text : {message + " {\"garbage\":", message + '\0' + "{\"garbage\":", message + '\0'}) {
    SCOPED_TRACE(nlohmann::json(text).dump());
    int answers = 0;
    app::Answer out;
    bridge_.call_message(text, true, [&](app::Answer a) {
      ++answers;
      out = std::move(a);
    });
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.json, nlohmann::json("invalid bridge message").dump());
  }
}

TEST_F(PageBridgeTest, application_commands_go_to_the_back_end) {
  // No Client is registered, so the back end itself answers with its bridge
  // failure, not the shell with "not found".
  app::Answer a = call("installs", nlohmann::json::object(), false);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json.find("not found"), std::string::npos) << a.json;
  EXPECT_NE(a.json, "\"unanswered\"");
}

}  // namespace
}  // namespace velmarix::desktop
