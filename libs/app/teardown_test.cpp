// What may still run once the application handle is torn down: a renewal of
// the sign-in (its thread holds the service client, not the handle), a
// change of the session told on that thread, the browser sign-in's waiting
// thread. None of them may reach the handle, its run time or its shell once
// the handle is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/bridge.hpp"
#include "app/json_lines.hpp"
#include "app/runtime.hpp"
#include "app/session.hpp"
#include "app/testing/app_fixture.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/testing/held_answer.hpp"
#include "service/tokens.hpp"
#include "ui/ui_error.hpp"

namespace velmarix::app {
namespace {

using service::testing::FakeAnswer;
using service::testing::HeldAnswer;
using testing::AppFixture;
using testing::FixtureOptions;

FixtureOptions signed_in_options() {
  FixtureOptions o;
  o.signed_in = true;
  return o;
}

// The handle goes as the application's own end would take it: the fixture
// keeps the shell, the Client and the service, which outlive the handle.
void tear_down(AppFixture& f) { f.app.reset(); }

// A thread that told of a change of the session copies the listener under
// the token cache's lock and calls it once the lock is let go: the handle
// can be torn down in between.
TEST(Teardown, AChangeOfTheSessionToldAfterTheTeardownReachesNothing) {
  AppFixture f(signed_in_options());
  std::function<void()> listener;
  {
    auto& cache = f.client->api->token_cache();
    platform::MutexLock lock(cache.mutex);
    listener = cache.listener;
  }
  ASSERT_TRUE(listener);
  tear_down(f);
  listener();
  EXPECT_TRUE(f.shell->events_named("session-changed").empty());
}

// A thread that reached the handle through its link before the teardown
// finds it whole until it lets go: the teardown waits for it, and the
// handle's next user is turned away.
TEST(Teardown, TheTeardownWaitsForAUseOfTheHandleUnderWay) {
  AppFixture f;
  const std::shared_ptr<AppLink> link = f.app->link();
  std::promise<void> entered;
  std::promise<void> release;
  auto use = std::async(std::launch::async, [&] {
    return link->with([&](AppHandle& app) {
      entered.set_value();
      release.get_future().wait();
      app.shell().emit("probe", nlohmann::json::object());
    });
  });
  entered.get_future().wait();
  auto teardown = std::async(std::launch::async, [&] { tear_down(f); });
  // Only a teardown that does not wait could end while the use holds on.
  EXPECT_EQ(teardown.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(teardown.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_TRUE(use.get());
  EXPECT_EQ(f.shell->events_named("probe").size(), 1u);
  EXPECT_FALSE(link->with([](AppHandle&) {}));
}

// A refused renewal ends the session and tells the listener from the
// renewal's own thread, which holds the service client past the handle.
TEST(Teardown, ARenewalThatEndsAroundTheTeardownReachesNothing) {
  struct Case {
    const char* name;
    bool ends_first;  // the renewal ends just before the teardown, else after it
    int rounds;
  };
  // Ending just before is a race of a few instructions; rounds give it a
  // chance to land inside the window on every run.
  const Case cases[] = {{"ends after the teardown", false, 1}, {"ends just before the teardown", true, 8}};
  for (const Case& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      AppFixture f(signed_in_options());
      HeldAnswer held;
      f.service.handle("POST", "/v1/auth/client/refresh",
                       held.answering(FakeAnswer::error(401, "unauthorized", "refresh refused")));
      *f.now = 4102444800 + 10;  // the access token has expired
      auto api = f.client->api;
      auto token = std::async(std::launch::async, [api] { return service::valid_access_token(*api, false); });
      held.entered.get_future().wait();
      if (c.ends_first) {
        held.release.set_value();
        ASSERT_EQ(token.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        tear_down(f);
      } else {
        tear_down(f);
        const std::size_t told = f.shell->events_named("session-changed").size();
        held.release.set_value();
        ASSERT_EQ(token.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        EXPECT_EQ(f.shell->events_named("session-changed").size(), told);
      }
      const auto answer = token.get();
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().is<content::DepotError::Auth>()) << answer.error().message();
    }
  }
}

// The browser sign-in's thread waits up to five minutes for the browser. The
// teardown ends that wait, so the thread lets go of the Client and the
// service client, and a browser that fails afterwards tells nobody.
TEST(Teardown, TheTeardownEndsABrowserSignInThatWaits) {
  AppFixture f;
  std::promise<Shell::NotOpened> handed;
  f.shell->set_url_hook(
      [&handed](const std::string&, const Shell::NotOpened& not_opened) { handed.set_value(not_opened); });
  ASSERT_TRUE(f.call("sign_in").ok);
  const Shell::NotOpened not_opened = handed.get_future().get();
  std::weak_ptr<const service::ApiClient> api = f.client->api;
  std::weak_ptr<Client> client = f.client;
  tear_down(f);
  f.client.reset();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!client.expired() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(client.expired()) << "the sign-in still waits";
  not_opened();
  EXPECT_TRUE(f.shell->events_named("sign-in-browser-failed").empty());
  EXPECT_TRUE(f.shell->events_named("session-changed").empty());
}

// Commands handed to the run time just before the teardown: their tasks run
// while the teardown waits for them and hand their bodies on through the
// handle's run time, which must still be there. Every call is answered, by its
// body or by the run time's refusal, and none twice.
TEST(Teardown, CommandsQueuedAtTheTeardownAreEachAnswered) {
  const std::string refused =
      ui::to_invoke_error(ui::ui_error_with_text("other", "internal error: " + std::string(Runtime::kEnded))).dump();
  for (const int queued : {1, 3, 40}) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(std::to_string(queued) + " queued, round " + std::to_string(round));
      AppFixture f(signed_in_options());
      std::mutex mutex;
      std::vector<Answer> answers;
      for (int i = 0; i < queued; ++i) {
        dispatch(*f.app, Invocation{"set_consent", nlohmann::json{{"share", i % 2 == 0}}, [&](Answer answer) {
                                      std::lock_guard lock(mutex);
                                      answers.push_back(std::move(answer));
                                    }});
      }
      tear_down(f);
      std::lock_guard lock(mutex);
      ASSERT_EQ(answers.size(), static_cast<std::size_t>(queued));
      for (const Answer& answer : answers) {
        EXPECT_TRUE((answer == Answer{true, "null"}) || (answer == Answer{false, refused})) << answer.json;
      }
    }
  }
}

// The headless driver ended while calls it handed on are still queued, then
// the handle: the teardown answers those calls, and neither the answers nor
// the events of the teardown reach the driver that is gone, nor its writer.
TEST(Teardown, ADriverEndedBeforeTheHandleIsWrittenToNoMore) {
  AppFixture f(signed_in_options());
  std::mutex mutex;
  std::vector<std::string> lines;
  bool writer_gone = false;
  {
    JsonLines driver(*f.app, *f.shell, [&](const std::string& line) {
      std::lock_guard lock(mutex);
      if (writer_gone) ADD_FAILURE() << "written after the driver ended: " << line;
      lines.push_back(line);
    });
    for (int id = 0; id < 40; ++id) {
      ASSERT_TRUE(
          driver.handle_line(R"({"id":)" + std::to_string(id) + R"(,"cmd":"set_consent","args":{"share":true}})"));
    }
  }
  {
    std::lock_guard lock(mutex);
    writer_gone = true;
  }
  tear_down(f);
  f.shell->emit("probe", nlohmann::json::object());
  EXPECT_EQ(f.shell->events_named("probe").size(), 1u);
}

// What is handed to a run time once its end has begun is refused at once,
// never left queued without an answer.
TEST(Teardown, AnEndedRunTimeRefusesWhatIsHandedToIt) {
  Runtime runtime(1, 1);
  runtime.end();
  EXPECT_FALSE(runtime.spawn([] { ADD_FAILURE() << "a task ran after the end"; }));
  EXPECT_FALSE(runtime.detach_blocking([] { ADD_FAILURE() << "a body ran after the end"; }));
  std::vector<std::string> failures;
  runtime.run_blocking<int>([] { return 1; }, [](int) { ADD_FAILURE() << "an answer after the end"; },
                            [&](std::string failure) { failures.push_back(std::move(failure)); });
  EXPECT_EQ(failures, std::vector<std::string>{std::string(Runtime::kEnded)});
}

}  // namespace
}  // namespace velmarix::app
