/*
 * Drives the four commands end to end against a fake publishing service. Client builds a folder
 * with one executable, "game", and one data file. Its event sender records each payload, the name
 * of the thread it came from, and whether a publication was still marked running at the final
 * event. wait_for_end blocks until a non-running event arrives. The tests cover the named thread
 * and the event order, each refusal before anything starts, stale and failed picks, the
 * one-publication rule with cancelling, and a failure followed by a new publication.
 */
#include "publish/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "service/testing/api_fixture.hpp"
#include "content/testing/test_build.hpp"
#include "platform/mutex.hpp"
#include "platform/testing/temp_dir.hpp"
#include "publish/testing/fake_publish_service.hpp"

namespace velmarix::publish {
namespace {

namespace fs = std::filesystem;
using content::testing::random_content;
using content::testing::write_all;
using namespace testing;

using content::testing::kTestGameId;

// Reads the calling thread's name from Linux procfs; getline drops the trailing newline.
std::string own_thread_name() {
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The client side of publishing against the fake service: the state, a
// dialog that answers what the test put in `choice`, and the events as the
// interface would receive them.
struct Client {
  // Declared first because storage and publishing are built from it and from service, in member
  // order.
  platform::testing::TempDir tmp;
  FakeService service;
  FakeStorage storage{service, tmp.path() / "storage"};
  FakePublishService publishing{service, storage, PublishGameRecord{std::string(kTestGameId), "my-game"}};
  std::shared_ptr<PublishState> state = std::make_shared<PublishState>();
  fs::path folder = tmp.path() / "build";
  std::optional<std::expected<fs::path, std::string>> choice;
  bool signed_in = true;

  platform::Mutex mutex;
  platform::CondVar changed;
  std::vector<nlohmann::json> events GUARDED_BY(mutex);
  std::vector<std::string> threads GUARDED_BY(mutex);  // the thread of each event
  // Set at the final event; staying nullopt shows that finish_push ran before the end was
  // reported.
  std::optional<std::string> running_at_end GUARDED_BY(mutex);
  // Called before the mutex is taken, so a hook that blocks holds back only the publication, not
  // the recording.
  std::function<void(const nlohmann::json&)> on_event;

  PushContext context;

  // Only "game" gets the owner execute bit, so the scan lists it alone among the executables and
  // "data.pak" can serve as a wrong choice.
  Client() {
    write_all(folder / "game", random_content(2 << 20, 1));
    fs::permissions(folder / "game", fs::perms::owner_exec, fs::perm_options::add);
    write_all(folder / "data.pak", random_content(5 << 20, 2));
    context.api = service::testing::client_for(service, service::Credentials{service::Credentials::Token{"t"}});
    context.client_version = "0.2.3";
    // Reads the field on each call, so a test can flip sign-in between commands.
    context.signed_in = [this] { return signed_in; };
    context.emit = [this](std::string_view event, const nlohmann::json& payload) {
      EXPECT_EQ(event, "workshop-push");
      if (on_event) on_event(payload);
      platform::MutexLock lock(mutex);
      events.push_back(payload);
      threads.push_back(own_thread_name());
      if (payload["state"] != "running") running_at_end = state->running_push();
      changed.notify_all();
    };
    context.options.sink.poll_interval = std::chrono::milliseconds(1);
    // By default the dialog answers with the build folder, so pick() succeeds.
    choice = folder;
  }

  CommandAnswer pick() {
    return workshop_pick_folder(*state, [this] { return choice; });
  }

  // Takes the token from a pick answer; the exe argument lets a test name a file that is not an
  // executable.
  nlohmann::json request_from(const CommandAnswer& picked, std::string exe = "game") {
    auto folder_answer = nlohmann::json::parse(picked.json);
    return {{"request",
             {{"folder_token", folder_answer["token"]},
              {"game_id", kTestGameId},
              {"slug", "my-game"},
              {"channel", "beta"},
              {"version", "1.0.0"},
              {"exe", exe},
              {"charter_version", "2"}}}};
  }

  // Waits for the publication's final event and returns every event.
  std::vector<nlohmann::json> wait_for_end() {
    platform::MutexLock lock(mutex);
    // Wakes on each recorded event and returns only once the last one is not "running".
    changed.wait(mutex, [&]() REQUIRES(mutex) { return !events.empty() && events.back()["state"] != "running"; });
    return events;
  }
};

TEST(PublishCommands, a_picked_folder_is_published_on_its_own_thread_with_its_events) {
  Client c;
  CommandAnswer picked = c.pick();
  ASSERT_TRUE(picked.ok) << picked.json;
  auto answer = nlohmann::json::parse(picked.json);
  // A UUID text has 36 characters, and index 14 is the first digit of the third group: the
  // version, 7 here.
  EXPECT_EQ(answer["token"].get<std::string>().size(), 36u);
  EXPECT_EQ(answer["token"].get<std::string>()[14], '7');  // time-ordered
  EXPECT_EQ(answer["exes"], nlohmann::json::array({"game"}));

  ASSERT_EQ(workshop_push(c.state, c.context, c.request_from(picked)), (CommandAnswer{true, "null"}));
  auto events = c.wait_for_end();
  ASSERT_GE(events.size(), 2u);
  // The first event is the "checking" phase with every counter at zero.
  EXPECT_EQ(events.front(), nlohmann::json::parse(R"({"game_id":")" + std::string(kTestGameId) +
                                                  R"(","progress":{"bytes_done":0,"bytes_total":0,"chunks_done":0,)"
                                                  R"("chunks_total":0,"phase":"checking"},"state":"running"})"));
  const auto& done = events.back();
  EXPECT_EQ(done["state"], "done");
  EXPECT_EQ(done["game_id"], kTestGameId);
  EXPECT_EQ(done["result"]["promoted"], true);
  EXPECT_EQ(done["result"]["exe"], "game");
  // The publication ran on its named thread, and it was over before its end was told.
  platform::MutexLock lock(c.mutex);
  EXPECT_EQ(c.threads.front(), "velmarix-push");
  EXPECT_EQ(c.threads.back(), "velmarix-push");
  EXPECT_EQ(c.running_at_end, std::nullopt);
  EXPECT_EQ(workshop_push_running(*c.state), (CommandAnswer{true, "null"}));
}

// Each case fails a different check. Sign-in is tested before the token, a well-formed but
// unremembered token asks for a new pick, "data.pak" is not an executable, and "alpha" is no
// channel. Malformed arguments get the bridge's string instead of a UiError.
TEST(PublishCommands, refusals_before_anything_starts) {
  Client c;
  CommandAnswer picked = c.pick();
  ASSERT_TRUE(picked.ok);
  auto refusal_code = [&](const nlohmann::json& args) {
    CommandAnswer a = workshop_push(c.state, c.context, args);
    EXPECT_FALSE(a.ok);
    auto v = nlohmann::json::parse(a.json);
    // An object is a UiError and yields its code; a string is a bridge failure, marked with a
    // prefix.
    return v.is_object() ? v["code"].get<std::string>() : "bridge: " + v.get<std::string>();
  };
  c.signed_in = false;
  EXPECT_EQ(refusal_code(c.request_from(picked)), "sign_in");
  c.signed_in = true;
  auto wrong_token = c.request_from(picked);
  wrong_token["request"]["folder_token"] = "0190a8b0-0000-7000-8000-000000000000";
  EXPECT_EQ(refusal_code(wrong_token), "pick_folder_again");
  EXPECT_EQ(refusal_code(c.request_from(picked, "data.pak")), "choose_exe");
  auto bad_channel = c.request_from(picked);
  bad_channel["request"]["channel"] = "alpha";
  EXPECT_EQ(refusal_code(bad_channel), "unknown_channel");
  EXPECT_EQ(refusal_code(nlohmann::json::object()),
            "bridge: invalid args `request` for command `workshop_push`: command workshop_push missing required key "
            "request");
  auto missing = c.request_from(picked);
  missing["request"].erase("exe");
  EXPECT_EQ(refusal_code(missing), "bridge: invalid args `request` for command `workshop_push`: missing field `exe`");
  // Nothing was started by any of them.
  EXPECT_EQ(c.service.request_count(), 0u);
  EXPECT_EQ(workshop_push_running(*c.state), (CommandAnswer{true, "null"}));
}

TEST(PublishCommands, a_new_pick_makes_the_earlier_token_stale_and_a_failed_pick_keeps_the_last) {
  Client c;
  CommandAnswer first = c.pick();
  CommandAnswer second = c.pick();
  ASSERT_TRUE(first.ok && second.ok);
  auto stale = workshop_push(c.state, c.context, c.request_from(first));
  EXPECT_EQ(nlohmann::json::parse(stale.json)["code"], "pick_folder_again");

  // A link inside the folder makes the scan refuse it and name the link by its path relative to
  // the folder.
  fs::create_directory_symlink(c.folder, c.folder / "loop");
  CommandAnswer refused = c.pick();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(nlohmann::json::parse(refused.json)["params"]["path"], "loop");
  // A closed dialog answers null, and a dialog error answers an "other" error; neither replaces
  // the remembered pick.
  c.choice = std::nullopt;
  EXPECT_EQ(c.pick(), (CommandAnswer{true, "null"}));
  c.choice = std::unexpected(std::string("not a local path"));
  EXPECT_EQ(c.pick(), (CommandAnswer{false, R"({"code":"other","text":"not a local path"})"}));
  // The second pick still stands.
  auto resolved = c.state->resolve_folder_token(nlohmann::json::parse(second.json)["token"].get<std::string>());
  EXPECT_TRUE(resolved);
  c.state->forget_picked_folder();
  EXPECT_FALSE(c.state->resolve_folder_token(nlohmann::json::parse(second.json)["token"].get<std::string>()));
}

// The gate holds the publication inside its first "reading" report. While it is held, the test
// sees the push as running, a second push is refused and the cancel is requested. Once released,
// the publication ends cancelled without declaring any manifest.
TEST(PublishCommands, one_publication_at_a_time_and_cancel_during_the_scan) {
  Client c;
  CommandAnswer picked = c.pick();
  struct {
    platform::Mutex mutex;
    platform::CondVar opened;
    bool release GUARDED_BY(mutex) = false;
  } gate;
  // Hold the publication at its first "reading" report.
  c.on_event = [&](const nlohmann::json& e) {
    if (e["state"] == "running" && e["progress"]["phase"] == "reading") {
      platform::MutexLock lock(gate.mutex);
      gate.opened.wait(gate.mutex, [&]() REQUIRES(gate.mutex) { return gate.release; });
    }
  };
  ASSERT_TRUE(workshop_push(c.state, c.context, c.request_from(picked)).ok);
  EXPECT_EQ(workshop_push_running(*c.state), (CommandAnswer{true, "\"" + std::string(kTestGameId) + "\""}));
  auto second = workshop_push(c.state, c.context, c.request_from(picked));
  EXPECT_EQ(second, (CommandAnswer{false, R"({"code":"push_running","text":"An upload is already in progress."})"}));
  EXPECT_EQ(workshop_push_cancel(*c.state), (CommandAnswer{true, "null"}));
  {
    platform::MutexLock lock(gate.mutex);
    gate.release = true;
  }
  gate.opened.notify_all();
  auto events = c.wait_for_end();
  EXPECT_EQ(events.back(), (nlohmann::json{{"game_id", kTestGameId}, {"state", "cancelled"}}));
  EXPECT_EQ(workshop_push_running(*c.state), (CommandAnswer{true, "null"}));
  EXPECT_TRUE(c.publishing.declared_manifests().empty());
  // Cancel with nothing running does nothing.
  EXPECT_EQ(workshop_push_cancel(*c.state), (CommandAnswer{true, "null"}));
}

TEST(PublishCommands, a_failed_publication_ends_with_its_error) {
  Client c;
  // The queued 404 answers only the first publication's game lookup, as the second publication
  // below ends done.
  c.service.push("GET", FakePublishService::game_target("my-game"), FakeAnswer::error(404, "not_found", ""));
  CommandAnswer picked = c.pick();
  ASSERT_TRUE(workshop_push(c.state, c.context, c.request_from(picked)).ok);
  auto events = c.wait_for_end();
  EXPECT_EQ(events.back(), nlohmann::json::parse(
                               R"({"error":{"code":"publish_game_not_found","text":"This game was not found, or your )"
                               R"(account cannot publish it."},"game_id":")" +
                               std::string(kTestGameId) + R"(","state":"failed"})"));
  // A new publication may start at once.
  {
    platform::MutexLock lock(c.mutex);
    // Clearing the events makes wait_for_end wait for the new publication's final event, not
    // return the old failure.
    c.events.clear();
  }
  ASSERT_TRUE(workshop_push(c.state, c.context, c.request_from(picked)).ok);
  EXPECT_EQ(c.wait_for_end().back()["state"], "done");
}

}  // namespace
}  // namespace velmarix::publish
