// Publishing through the command bridge: a folder picked through the shell,
// published to the fake service and storage on its own thread, with the
// "workshop-push" events, the running answer and cancel as the page sees them.

#include <gtest/gtest.h>

#include "app/testing/app_fixture.hpp"
#include "content/testing/test_build.hpp"
#include "platform/mutex.hpp"
#include "publish/testing/fake_publish_service.hpp"
#include "service/testing/fake_storage.hpp"

namespace velmarix::app {
namespace {

using nlohmann::json;
using testing::AppFixture;
using testing::FixtureOptions;

using content::testing::kTestGameId;

// A signed-in fixture with fake storage and a fake publish service on the same fake service, set
// up for one game. The members are declared in this order so that storage and publishing can use
// f.
struct Workshop {
  AppFixture f{FixtureOptions{.signed_in = true}};
  service::testing::FakeStorage storage{f.service, f.dir.path() / "storage"};
  publish::testing::FakePublishService publishing{f.service, storage,
                                                  publish::testing::PublishGameRecord{std::string(kTestGameId),
                                                                                      "my-game"}};
  std::filesystem::path folder = f.dir.path() / "build";

  platform::Mutex mutex;
  platform::CondVar changed;
  std::vector<json> pushes GUARDED_BY(mutex);  // the "workshop-push" payloads
  // Runs on the emitting thread before the event is kept.
  std::function<void(const json&)> on_push;

  // Writes a 1 MiB file "game" with the owner's execute bit and a 3 MiB data file. The pick
  // reports the 2 files and only "game" as an executable.
  Workshop() {
    content::testing::write_all(folder / "game", content::testing::random_content(1 << 20, 1));
    std::filesystem::permissions(folder / "game", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    content::testing::write_all(folder / "data" / "level.pak", content::testing::random_content(3 << 20, 2));
    // Only "workshop-push" events are kept. on_push runs before the mutex is taken, so a hook that
    // blocks never holds up wait_for_end's lock.
    f.shell->set_event_sink([this](const ShellEvent& e) {
      if (e.name != "workshop-push") return;
      if (on_push) on_push(e.payload);
      platform::MutexLock lock(mutex);
      pushes.push_back(e.payload);
      changed.notify_all();
    });
  }

  // Queues the folder for the shell's next dialog, then picks. The answer carries the token that
  // later requests name.
  json pick() {
    f.shell->push_pick(PickedPath{folder});
    Answer a = f.call("workshop_pick_folder");
    EXPECT_TRUE(a.ok) << a.json;
    return json::parse(a.json);
  }

  static json request(const json& picked) {
    return {{"request",
             {{"folder_token", picked["token"]},
              {"game_id", kTestGameId},
              {"slug", "my-game"},
              {"channel", "beta"},
              {"version", "1.0.0"},
              {"exe", "game"},
              {"charter_version", "2"}}}};
  }

  // Every "workshop-push" payload once the publication has ended.
  std::vector<json> wait_for_end() {
    platform::MutexLock lock(mutex);
    // Waits until the last payload is no longer "running", then returns a copy of every payload
    // kept so far.
    bool ended = changed.wait_for(mutex, std::chrono::seconds(120), [&]() REQUIRES(mutex) {
      return !pushes.empty() && pushes.back()["state"] != "running";
    });
    EXPECT_TRUE(ended);
    return pushes;
  }
};

TEST(Workshop, APickedFolderIsPublishedAndEndsDone) {
  Workshop w;
  json picked = w.pick();
  EXPECT_EQ(picked["files"], 2);
  EXPECT_EQ(picked["exes"], json::array({"game"}));

  Answer started = w.f.call("workshop_push", Workshop::request(picked));
  ASSERT_EQ(started, (Answer{true, "null"}));
  auto events = w.wait_for_end();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()["state"], "running");
  EXPECT_EQ(events.front()["game_id"], kTestGameId);
  const json& done = events.back();
  EXPECT_EQ(done["state"], "done") << done.dump();
  EXPECT_EQ(done["result"]["promoted"], true);
  EXPECT_EQ(done["result"]["chunks_uploaded"], done["result"]["chunks_total"]);
  // Once the publication has ended, no game is reported as running.
  EXPECT_EQ(w.f.call("workshop_push_running"), (Answer{true, "null"}));

  // The build was declared with the stored user's token and as this client.
  ASSERT_EQ(w.publishing.declared_manifests().size(), 1u);
  bool declared = false;
  // The declaration is the POST whose body has a "tool" key. a-0 is the access token that the
  // signed-in fixture stored.
  for (const auto& r : w.f.service.requests()) {
    if (r.method != "POST" || r.body.find("\"tool\"") == std::string::npos) continue;
    declared = true;
    EXPECT_EQ(r.header("Authorization"), "Bearer a-0");
    EXPECT_EQ(json::parse(r.body)["tool"]["version"], w.f.app->config().version);
  }
  EXPECT_TRUE(declared);

  // The pick stays remembered: the same token publishes again, and nothing
  // new is uploaded.
  {
    // Clears the first run's payloads so that wait_for_end sees only the second run's end.
    platform::MutexLock lock(w.mutex);
    w.pushes.clear();
  }
  ASSERT_EQ(w.f.call("workshop_push", Workshop::request(picked)), (Answer{true, "null"}));
  // Every chunk is already in storage from the first run, so none is uploaded again.
  EXPECT_EQ(w.wait_for_end().back()["result"]["chunks_uploaded"], 0);
}

TEST(Workshop, ThePickerOpensBesideTheLastPickedFolder) {
  Workshop w;
  // Nothing picked yet: the dialog's own default place.
  w.f.shell->push_pick(std::nullopt);
  ASSERT_EQ(w.f.call("workshop_pick_folder"), (Answer{true, "null"}));
  w.pick();
  // The second build's dialog opens in the folder that holds the first; a
  // closed dialog leaves the picked folder, and so the place, as they were.
  w.f.shell->push_pick(std::nullopt);
  ASSERT_EQ(w.f.call("workshop_pick_folder"), (Answer{true, "null"}));
  w.f.shell->push_pick(std::nullopt);
  ASSERT_EQ(w.f.call("workshop_pick_folder"), (Answer{true, "null"}));
  // Traced: the cancelled first dialog and the first real pick both start at the default, {}. The
  // next two start beside the picked folder, and a cancel between them changes nothing.
  EXPECT_EQ(w.f.shell->pick_starts(),
            (std::vector<std::filesystem::path>{{}, {}, w.folder.parent_path(), w.folder.parent_path()}));
}

TEST(Workshop, ARunningPublicationAnswersItsGameRefusesASecondAndCancels) {
  Workshop w;
  json picked = w.pick();
  platform::Mutex gate_mutex;
  platform::CondVar gate;
  bool release = false;
  // Hold the publication at its first report of reading the folder.
  w.on_push = [&](const json& e) {
    if (e["state"] == "running" && e["progress"]["phase"] == "reading") {
      platform::MutexLock lock(gate_mutex);
      gate.wait(gate_mutex, [&] { return release; });
    }
  };
  ASSERT_EQ(w.f.call("workshop_push", Workshop::request(picked)), (Answer{true, "null"}));
  EXPECT_EQ(w.f.call("workshop_push_running"), (Answer{true, json(kTestGameId).dump()}));
  EXPECT_EQ(w.f.call("workshop_push", Workshop::request(picked)),
            (Answer{false, R"({"code":"push_running","text":"An upload is already in progress."})"}));
  EXPECT_EQ(w.f.call("workshop_push_cancel"), (Answer{true, "null"}));
  {
    platform::MutexLock lock(gate_mutex);
    release = true;
  }
  gate.notify_all();
  EXPECT_EQ(w.wait_for_end().back(), (json{{"game_id", kTestGameId}, {"state", "cancelled"}}));
  EXPECT_EQ(w.f.call("workshop_push_running"), (Answer{true, "null"}));
  // The cancel lands before any manifest is declared.
  EXPECT_TRUE(w.publishing.declared_manifests().empty());
}

TEST(Workshop, RefusalsAnswerAtOnceAndStartNothing) {
  Workshop w;
  json picked = w.pick();
  json other_exe = Workshop::request(picked);
  // The folder's only executable is "game", so naming the data file is refused.
  other_exe["request"]["exe"] = "data/level.pak";
  json stale = Workshop::request(picked);
  // A well-formed token that no pick ever handed out.
  stale["request"]["folder_token"] = "0190a8b0-0000-7000-8000-000000000000";
  json as_array =
      json{{"request", json::array({picked["token"], kTestGameId, "my-game", "beta", "1.0.0", "game", "2"})}};
  // Refusals of the command's own rules answer with a code and a text. Malformed arguments answer
  // with a plain JSON string.
  const std::vector<std::pair<json, std::string>> cases = {
      {other_exe, R"({"code":"choose_exe","text":"Choose the executable players launch, from the build folder."})"},
      {stale, R"({"code":"pick_folder_again","text":"Choose the build folder again."})"},
      {json::object(), json("invalid args `request` for command `workshop_push`: command workshop_push missing "
                            "required key request")
                           .dump()},
      {as_array, json("invalid args `request` for command `workshop_push`: invalid type: sequence, expected struct "
                      "PushRequest")
                     .dump()},
  };
  for (const auto& [args, answer] : cases) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(w.f.call("workshop_push", args), (Answer{false, answer}));
  }
  // A pick that the shell fails answers with code "other" and the shell's own text.
  w.f.shell->push_pick(PickedPath{std::unexpected(std::string("not a local path"))});
  EXPECT_EQ(w.f.call("workshop_pick_folder"), (Answer{false, R"({"code":"other","text":"not a local path"})"}));
  // The failed pick left the earlier one: its token still resolves.
  EXPECT_TRUE(w.f.client->publish.resolve_folder_token(picked["token"].get<std::string>()));
  EXPECT_TRUE(w.publishing.declared_manifests().empty());
  EXPECT_EQ(w.f.call("workshop_push_running"), (Answer{true, "null"}));
}

}  // namespace
}  // namespace velmarix::app
