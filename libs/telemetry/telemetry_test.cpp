/*
 * Drives Telemetry end to end against a temporary state folder, a settable test clock and a fake
 * service that keeps every request it gets. Each test opens a store through the fixture, records
 * events, then checks events.json as text or as reopened, the in-memory queue copy, and the bodies
 * and headers of the POSTs to /v1/events. The recording tests cover envelope contents, the clock,
 * id order and surviving a kill. The flush tests cover batching, which events are sendable under
 * which account and sign-in state, expiry, failed requests, the rejected-entry log and flushes
 * running alongside records. Two helpers strip the unpredictable event ids and collect the sent
 * ids in order.
 */
#include "telemetry/telemetry.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "base/json.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/testing/memory_token_store.hpp"
#include "service/tokens.hpp"
#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"
#include "telemetry/testing/test_clock.hpp"

namespace velmarix::telemetry {
namespace {

using platform::testing::slurp;
using platform::testing::TempDir;
using service::testing::FakeAnswer;
using service::testing::FakeService;
namespace fs = std::filesystem;

using testing::TestClock;
constexpr std::int64_t kNow = TestClock::kStart;  // 2025-10-09T08:53:20Z

// Binary mode puts the text into the file byte for byte, which the exact comparisons of the
// damaged copy rely on. The temporary stream closes at the end of the statement, so the file is
// complete before the next line opens a store.
void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// The event ids are the one part of a file that no test can know: replace
// each with "ID".
std::string without_ids(const std::string& text) {
  // Matches only the version-7 UUID layout (third group starting with 7, fourth with 8, 9, a or
  // b), so an id of any other shape stays in the text and the comparison fails. Static, so the
  // pattern is compiled once.
  static const std::regex id(R"("id":"[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")");
  return std::regex_replace(text, id, R"("id":"ID")");
}

// The ids of every event that reached the fake service, in the order sent.
std::vector<std::string> sent_ids(const FakeService& service) {
  std::vector<std::string> ids;
  // Requests come back in the order the fake service received them, and each body keeps its batch
  // order, so the ids come out in send order. A non-string id is pushed as its JSON text (42
  // becomes "42"), so malformed envelopes still show up.
  for (const auto& r : service.requests_to("POST", "/v1/events")) {
    auto body = nlohmann::json::parse(r.body);
    for (const auto& e : body["events"])
      ids.push_back(e["id"].is_string() ? e["id"].get<std::string>() : e["id"].dump());
  }
  return ids;
}

class TelemetryTest : public ::testing::Test {
 protected:
  // Every store opened here shares one folder, install id, version and test clock, so a second
  // open() reads back what an earlier store wrote.
  std::shared_ptr<Telemetry> open() { return Telemetry::open(dir.path(), "inst-1", "0.4.2", clock.clock()); }
  // The limit matters only for the hung answer, where 300 ms makes a stalled request fail quickly
  // as a network error.
  service::ApiClientPtr client(std::chrono::milliseconds request_limit = std::chrono::milliseconds(10'000)) {
    service::ApiClientOptions options;
    options.timeouts.request = request_limit;
    return service::testing::client_for(service, {}, options);
  }
  fs::path events() const { return dir.path() / "events.json"; }

  TempDir dir;
  TestClock clock;
  FakeService service;
};

TEST_F(TelemetryTest, envelopes_are_written_with_sorted_keys_for_every_kind_of_recorder) {
  struct Case {
    const char* what;
    std::function<void(Telemetry&)> record;
    const char* element;
  };
  // Each expected element is the compact text of one queued record with keys sorted and the id
  // replaced by "ID". queued_at and occurred_at are the same clock start, as Unix seconds and as
  // UTC text.
  const Case cases[] =
      {
          {"first start, no account, no locale",
           [](Telemetry& t) { t.record("client.first_opened", std::nullopt, std::nullopt, nlohmann::json::object()); },
           R"({"queued_at":1760000000,"account":null,"event":{"build_id":null,"consent_ads":false,"consent_analytics":false,)"
           R"("context":{"arch":"x86_64","client_version":"0.4.2","host":"client","os":"linux"},"game_id":null,"id":"ID",)"
           R"("install_id":"inst-1","name":"client.first_opened","occurred_at":"2025-10-09T08:53:20Z","props":{},)"
           R"("schema_version":1,"source":"launcher"}})"},
          {"game event under the account, props sorted, locale fr kept over it",
           [](Telemetry& t) {
    t.set_account("user-a");
    t.set_locale("fr");
    // "it" is not in the accepted list and "FR" differs in case, so both calls are ignored and
    // context.locale stays "fr".
    t.set_locale("it");
    t.set_locale("FR");
    // The flag is read when the envelope is built, so setting it before record puts true into this
    // envelope.
    t.consent_analytics = true;
    // Props are given out of order; the expected text lists them alphabetically, showing the
    // envelope is written with sorted keys.
    t.record("game.installed", "g-1", "b-1",
             {{"pause_count", 0}, {"channel", "stable"}, {"duration_ms", 1500}, {"bytes_downloaded", 10}});
           },
           R"({"queued_at":1760000000,"account":"user-a","event":{"build_id":"b-1","consent_ads":false,)"
           R"("consent_analytics":true,"context":{"arch":"x86_64","client_version":"0.4.2","host":"client",)"
           R"("locale":"fr","os":"linux"},"game_id":"g-1","id":"ID","install_id":"inst-1","name":"game.installed",)"
           R"("occurred_at":"2025-10-09T08:53:20Z","props":{"bytes_downloaded":10,"channel":"stable",)"
           R"("duration_ms":1500,"pause_count":0},"schema_version":1,"source":"launcher"}})"},
          {"claim code recorded as nobody while someone is signed in",
           [](Telemetry& t) {
    t.set_account("user-a");
    // Filed under no account although user-a is current, so "account" is null; no locale was set,
    // so context has no locale key. The quote in the claim code appears escaped in the expected
    // text.
    t.record_as(std::nullopt, "client.first_opened", std::nullopt, std::nullopt, {{"claim_code", "X\"1"}});
           },
           R"({"queued_at":1760000000,"account":null,"event":{"build_id":null,"consent_ads":false,"consent_analytics":false,)"
           R"("context":{"arch":"x86_64","client_version":"0.4.2","host":"client","os":"linux"},"game_id":null,"id":"ID",)"
           R"("install_id":"inst-1","name":"client.first_opened","occurred_at":"2025-10-09T08:53:20Z",)"
           R"("props":{"claim_code":"X\"1"},"schema_version":1,"source":"launcher"}})"},
             };
  for (const auto& c : cases) {
    // A fresh folder state per case, so the file holds only this case's single element.
    fs::remove(events());
    auto t = open();
    c.record(*t);
    // The file is read straight after record, with no flush, relying on record having written
    // events.json before returning.
    EXPECT_EQ(without_ids(slurp(events())), std::string("[") + c.element + "]") << c.what;
  }
}

TEST_F(TelemetryTest, a_clock_before_1970_gives_the_epoch) {
  // Five seconds before the epoch: unix_now clamps this to 0, so queued_at is 0 and occurred_at is
  // the epoch's text.
  clock.set(-5);
  auto t = open();
  t->record("client.first_opened", std::nullopt, std::nullopt, nlohmann::json::object());
  auto q = t->queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].queued_at, 0u);
  EXPECT_EQ(q[0].event["occurred_at"], "1970-01-01T00:00:00Z");
}

TEST_F(TelemetryTest, ids_of_one_millisecond_differ_and_sort_in_recording_order) {
  auto t = open();
  // Fifty records in a tight loop are likely to share a millisecond; the ids, compared as strings,
  // must still increase in recording order.
  for (int i = 0; i < 50; ++i) t->record("client.logged_in", std::nullopt, std::nullopt, nlohmann::json::object());
  auto q = t->queued();
  for (std::size_t i = 1; i < q.size(); ++i) {
    EXPECT_LT(q[i - 1].event["id"].get<std::string>(), q[i].event["id"].get<std::string>());
  }
}

TEST_F(TelemetryTest, queue_survives_a_kill_right_after_record) {
  // The child records and then SIGKILLs itself, so nothing runs after record returns; the parent
  // reopens the same folder and reads what reached the file.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto t = open();
    t->set_account("user-a");
    for (int i = 0; i < 3; ++i) t->record("game.viewed", "g-" + std::to_string(i), std::nullopt, {{"n", i}});
    // If the kill did not end the child, _exit keeps it from running the rest of the test binary,
    // and the parent's WIFSIGNALED check fails.
    kill(getpid(), SIGKILL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto t = open();
  auto q = t->queued();
  // All three events come back in order, with their account and props, from events.json alone.
  ASSERT_EQ(q.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(q[i].account, "user-a");
    EXPECT_EQ(q[i].event["game_id"], "g-" + std::to_string(i));
    EXPECT_EQ(q[i].event["props"]["n"], i);
  }
}

TEST_F(TelemetryTest, reading_events_json) {
  const std::string envelope = R"({"id":"e1","name":"client.first_opened"})";
  struct Case {
    std::string file;
    std::size_t queued;
    bool kept_aside;
  };
  // Each case gives the file's text, the expected queue size and whether it is moved aside. A
  // missing queued_at, a repeated key, a negative queued_at, a non-array top or unparsable text
  // count as damage; a missing account or an extra field does not.
  const Case cases[] = {
      {"[]", 0, false},
      {R"([{"queued_at":5,"event":)" + envelope + "}]", 1, false},  // no "account": none
      {R"([{"queued_at":5,"account":"a","event":)" + envelope + R"(,"extra":1}])", 1, false},
      {R"([{"account":"a","event":)" + envelope + "}]", 0, true},  // no "queued_at"
      {R"([{"queued_at":5,"queued_at":6,"event":{}}])", 0, true},
      {R"([{"queued_at":-1,"event":{}}])", 0, true},
      {"{}", 0, true},
      {"[", 0, true},
  };
  for (const auto& c : cases) {
    // Empties the folder, so a damaged copy left by an earlier case cannot satisfy this case's
    // check.
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    write_file(events(), c.file);
    auto t = open();
    EXPECT_EQ(t->queued().size(), c.queued) << c.file;
    EXPECT_EQ(fs::exists(dir.path() / "events.json.damaged"), c.kept_aside) << c.file;
    if (c.kept_aside) {
      EXPECT_EQ(slurp(dir.path() / "events.json.damaged"), c.file);
      // After damage the store starts empty; recording writes a new events.json while the damaged
      // copy must stay exactly as found.
      t->record("client.first_opened", std::nullopt, std::nullopt, nlohmann::json::object());
      EXPECT_EQ(t->queued().size(), 1u);
      EXPECT_EQ(slurp(dir.path() / "events.json.damaged"), c.file) << "never overwritten";
      // Reopening reads the newly written file with its one event, showing the damaged file was
      // not put back.
      EXPECT_EQ(open()->queued().size(), 1u);
    }
  }
  write_file(events(), R"([{"queued_at":5,"event":)" + envelope + "}]");
  EXPECT_EQ(open()->queued().at(0).account, std::nullopt);

  // A second damaged file does not replace the first copy.
  write_file(events(), "not json");
  open();
  EXPECT_TRUE(fs::exists(dir.path() / "events.json.damaged.2"));
}

TEST_F(TelemetryTest, flush_sends_batches_of_fifty_in_queue_order_and_empties_the_queue) {
  service.set("POST", "/v1/events", FakeAnswer::json(200, "{}"));
  auto t = open();
  t->set_account("user-a");
  std::vector<std::string> ids;
  // Each id is taken from the back of the queue, since record appends.
  for (int i = 0; i < 120; ++i) {
    t->record("game.viewed", std::nullopt, std::nullopt, {{"i", i}});
    ids.push_back(t->queued().back().event["id"]);
  }
  auto sent = t->flush(*client(), true);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent, 120u);
  auto requests = service.requests_to("POST", "/v1/events");
  ASSERT_EQ(requests.size(), 3u);
  // 120 events in batches of at most 50 give 50, 50 and the remaining 20.
  const std::size_t sizes[] = {50, 50, 20};
  for (int r = 0; r < 3; ++r) EXPECT_EQ(nlohmann::json::parse(requests[r].body)["events"].size(), sizes[r]);
  // The ids arrive in recording order, so queue order holds across batches.
  EXPECT_EQ(sent_ids(service), ids);
  EXPECT_FALSE(t->has_queued());
  // Once everything is sent, events.json is rewritten as an empty array.
  EXPECT_EQ(slurp(events()), "[]");
  // The envelope travels exactly as queued.
  auto first = nlohmann::json::parse(requests[0].body)["events"][0];
  EXPECT_EQ(first["props"]["i"], 0);
  EXPECT_EQ(first["install_id"], "inst-1");
}

TEST_F(TelemetryTest, only_sendable_events_leave) {
  service.set("POST", "/v1/events", FakeAnswer::json(200, "{}"));
  auto t = open();
  t->record_as(std::nullopt, "client.first_opened", std::nullopt, std::nullopt, nlohmann::json::object());  // 0
  t->record_as(std::nullopt, "client.logged_in", std::nullopt, std::nullopt, nlohmann::json::object());     // 1
  t->record_as("user-a", "game.viewed", std::nullopt, std::nullopt, nlohmann::json::object());              // 2
  t->record_as("user-b", "game.viewed", std::nullopt, std::nullopt, nlohmann::json::object());              // 3
  t->record_as("user-a", "client.first_opened", std::nullopt, std::nullopt, nlohmann::json::object());      // 4
  std::vector<std::string> ids;
  for (const auto& q : t->queued()) ids.push_back(q.event["id"]);

  struct Case {
    std::optional<std::string> account;
    bool signed_in;
    std::vector<int> sent;
  };
  // Event 0 (first start without account) goes in every case; event 1 is anonymous but not a first
  // start, so never; events 2, 3 and 4 carry an account and go only when signed in as that
  // account, the first start of user-a included.
  const Case cases[] = {
      {std::nullopt, false, {0}},  {"user-a", false, {0}},  // not signed in: only the anonymous first start
      {std::nullopt, true, {0}},                            // signed in but no account known
      {"user-a", true, {0, 2, 4}}, {"user-b", true, {0, 3}},
  };
  for (const auto& c : cases) {
    TempDir other;
    // Each case flushes its own copy of the file, so one case's removals do not reach the next.
    fs::copy_file(events(), other.path() / "events.json");
    auto copy = Telemetry::open(other.path(), "inst-1", "0.4.2", clock.clock());
    copy->set_account(c.account);
    service.clear_requests();
    auto sent = copy->flush(*client(), c.signed_in);
    ASSERT_TRUE(sent);
    std::vector<std::string> expected;
    for (int i : c.sent) expected.push_back(ids[i]);
    EXPECT_EQ(sent_ids(service), expected) << c.account.value_or("none") << " " << c.signed_in;
    EXPECT_EQ(*sent, c.sent.size());
    // Whatever was not sent stays queued: five minus the number sent.
    EXPECT_EQ(copy->queued().size(), 5 - c.sent.size());
  }
}

// Another process of the user signed in to another account, and the shared
// vault now holds that account's tokens: the events recorded for the first
// account stay queued instead of being filed under the second.
TEST_F(TelemetryTest, an_accounts_events_leave_only_with_that_accounts_tokens) {
  // An expiry far in the future, so the stored tokens count as valid throughout.
  constexpr std::uint64_t kLongAfter = 4'000'000'000;  // the tokens' expiry, in 2096
  service.set("POST", "/v1/events", FakeAnswer::json(200, "{}"));
  auto vault =
      std::make_shared<service::testing::MemoryTokenStore>(service::StoredTokens{"b1", kLongAfter, "s1", "user-b"});
  auto api = service::testing::client_for(service, service::testing::stored(vault));
  auto t = open();
  t->set_account("user-a");
  t->record("game.viewed", std::nullopt, std::nullopt, nlohmann::json::object());

  // The flush refuses to use another account's tokens: it fails with an Auth error, sends nothing
  // and keeps the event.
  auto refused = t->flush(*api, true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<content::DepotError::Auth>());
  EXPECT_TRUE(service.requests_to("POST", "/v1/events").empty());
  EXPECT_EQ(t->queued().size(), 1u);

  // Once that user is back, the events go with their own tokens.
  ASSERT_TRUE(vault->save(service::StoredTokens{"a1", kLongAfter, "r1", "user-a"}, service::AskUser::no));
  // A new client reading the same vault, which now holds user-a's tokens, so the event leaves with
  // "Bearer a1".
  auto again = service::testing::client_for(service, service::testing::stored(vault));
  EXPECT_EQ(t->flush(*again, true).value(), 1u);
  EXPECT_EQ(service.requests_to("POST", "/v1/events").at(0).header("Authorization"), "Bearer a1");
}

// Where no keyring answers, the token store cannot be read and nobody counts
// as signed in. The installation's first start, which belongs to no account,
// still leaves, without a token, as the service takes it from anyone; an
// account's events stay queued, and with a readable store the first start
// carries the token as every upload does.
TEST_F(TelemetryTest, with_no_keyring_the_first_start_still_leaves_without_a_token) {
  constexpr std::uint64_t kLongAfter = 4'000'000'000;  // the tokens' expiry, in 2096
  service.set("POST", "/v1/events", FakeAnswer::json(200, "{}"));
  auto vault =
      std::make_shared<service::testing::MemoryTokenStore>(service::StoredTokens{"a1", kLongAfter, "r1", "user-a"});
  const content::DepotError no_keyring =
      content::DepotError::Other{"credential vault unavailable: no Secret Service on the session bus"};

  // Both passes hold the same queue: one anonymous first start and one user-a event.
  for (bool readable : {false, true}) {
    SCOPED_TRACE(readable ? "store readable" : "store unreadable");
    TempDir state;
    auto t = Telemetry::open(state.path(), "inst-1", "0.4.2", clock.clock());
    t->set_account("user-a");
    t->record_as(std::nullopt, "client.first_opened", std::nullopt, std::nullopt, nlohmann::json::object());
    t->record("game.viewed", std::nullopt, std::nullopt, nlohmann::json::object());
    const std::string first_start = t->queued().at(0).event["id"];
    service.clear_requests();
    // An error makes every token load fail; nullopt lets loading succeed.
    vault->fail_load(readable ? std::nullopt : std::optional{no_keyring});
    auto api = service::testing::client_for(service, service::testing::stored(vault));

    // signed_in comes from the client as in production: an unreadable store means not signed in,
    // so only the first start is sendable.
    auto sent = t->flush(*api, service::is_signed_in(*api));
    ASSERT_TRUE(sent) << sent.error().message();
    auto asked = service.requests_to("POST", "/v1/events");
    ASSERT_EQ(asked.size(), 1u);
    if (readable) {
      EXPECT_EQ(*sent, 2u);
      // Readable store: both events go in one batch carrying user-a's token.
      EXPECT_EQ(asked[0].header("Authorization"), "Bearer a1");
      EXPECT_TRUE(t->queued().empty());
      continue;
    }
    EXPECT_EQ(*sent, 1u);
    EXPECT_EQ(sent_ids(service), std::vector<std::string>{first_start});
    // Unreadable store: the request carries no Authorization header at all.
    EXPECT_EQ(asked[0].header("Authorization"), std::nullopt);
    ASSERT_EQ(t->queued().size(), 1u);
    EXPECT_EQ(t->queued()[0].event["name"], "game.viewed");
  }
}

TEST_F(TelemetryTest, events_seven_days_old_are_dropped_unsent) {
  service.set("POST", "/v1/events", FakeAnswer::json(200, "{}"));
  auto t = open();
  t->set_account("user-a");
  // Age at flush is kNow minus the recording time: 604800 equals the seven-day limit and is
  // dropped, 604799 is kept, and a time an hour ahead counts as age 0.
  const std::pair<std::int64_t, bool> cases[] = {
      {kNow - 604'800, false},  // exactly seven days: dropped
      {kNow - 604'799, true},
      {kNow + 3600, true},  // in the future: age 0
  };
  for (const auto& [at, kept] : cases) {
    // The clock at record time becomes that event's queued_at.
    clock.set(at);
    t->record("game.viewed", std::nullopt, std::nullopt, {{"at", at}});
  }
  clock.set(kNow);
  auto sent = t->flush(*client(), true);
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, 2u);
  std::set<std::int64_t> at_sent;
  for (const auto& r : service.requests_to("POST", "/v1/events")) {
    const auto body = nlohmann::json::parse(r.body);
    for (const auto& e : body["events"]) at_sent.insert(e["props"]["at"].get<std::int64_t>());
  }
  EXPECT_EQ(at_sent, (std::set<std::int64_t>{kNow - 604'799, kNow + 3600}));

  // A future event is not expired by age until the clock passes it.
  t->set_account("user-b");
  // Recorded ten days ahead under user-b and flushed while not signed in: it is not sendable, and
  // its age at kNow is 0, so it neither leaves nor expires.
  clock.set(kNow + 10 * 86400);
  t->record("game.viewed", std::nullopt, std::nullopt, nlohmann::json::object());
  clock.set(kNow);
  ASSERT_TRUE(t->flush(*client(), false));
  EXPECT_EQ(t->queued().size(), 1u);
}

TEST_F(TelemetryTest, a_failed_request_keeps_the_batch_but_not_what_expired) {
  auto t = open();
  t->set_account("user-a");
  // 700000 seconds exceeds the seven-day limit, so this event expires at the flush even though
  // every request below fails.
  clock.set(kNow - 700'000);
  t->record("game.viewed", std::nullopt, std::nullopt, {{"old", true}});
  clock.set(kNow);
  t->record("game.viewed", std::nullopt, std::nullopt, {{"old", false}});

  struct Case {
    const char* what;
    FakeAnswer answer;
    content::DepotError::Kind kind;
    std::chrono::milliseconds limit;
  };
  FakeAnswer hung = FakeAnswer::json(200, "{}");
  // Stalling at once makes the request outlast the 300 ms limit, which the client reports as a
  // network error.
  hung.stall_after = 0;
  const Case cases[] = {
      {"500", FakeAnswer::error(500, "internal", "boom"), content::DepotError::Kind::Server, std::chrono::seconds(10)},
      {"401", FakeAnswer::error(401, "unauthorized", "no"), content::DepotError::Kind::Auth, std::chrono::seconds(10)},
      {"not JSON", FakeAnswer::bytes(200, "<html>"), content::DepotError::Kind::Other, std::chrono::seconds(10)},
      {"hung answer", hung, content::DepotError::Kind::Network, std::chrono::milliseconds(300)},
  };
  for (const auto& c : cases) {
    // push answers only the next request; tries counts the earlier ones so each case checks
    // exactly one new request.
    service.push("POST", "/v1/events", c.answer);
    const auto tries = service.requests_to("POST", "/v1/events").size();
    auto sent = t->flush(*client(c.limit), true);
    ASSERT_FALSE(sent.has_value()) << c.what;
    EXPECT_EQ(sent.error().kind(), c.kind) << c.what << ": " << sent.error().message();
    // The failure ends the flush: no second try, nothing left to wait out.
    EXPECT_EQ(service.requests_to("POST", "/v1/events").size(), tries + 1) << c.what;
    auto q = t->queued();
    ASSERT_EQ(q.size(), 1u) << c.what;
    EXPECT_EQ(q[0].event["props"]["old"], false);
    // Reopening reads the file, showing the expiry was saved even though the flush failed.
    EXPECT_EQ(open()->queued().size(), 1u) << "the expiry reached the file";
  }
  service.set("POST", "/v1/events", FakeAnswer::json(200, "{}"));
  EXPECT_EQ(t->flush(*client(), true).value(), 1u);
}

TEST_F(TelemetryTest, rejected_entries_are_logged_and_leave_the_queue_all_the_same) {
  const fs::path log = dir.path() / "events-rejected.log";
  auto t = open();
  t->set_account("user-a");
  service.set("POST", "/v1/events",
              FakeAnswer::json(200, R"({"accepted":1,"rejected":["bad id",{"id":"x","reason":"line\nbreak"}]})"));
  for (int i = 0; i < 2; ++i) t->record("game.viewed", std::nullopt, std::nullopt, nlohmann::json::object());
  // Rejected entries still count as sent and leave the queue.
  ASSERT_EQ(t->flush(*client(), true).value(), 2u);
  EXPECT_FALSE(t->has_queued());
  EXPECT_EQ(slurp(log),
            "2025-10-09T08:53:20Z \"bad id\"\n"
            "2025-10-09T08:53:20Z {\"id\":\"x\",\"reason\":\"line\\nbreak\"}\n");

  // Not an object, no "rejected", an empty one: nothing logged, batch removed.
  for (const char* answer : {R"([1])", R"({"rejected":[]})", R"({"rejected":"all"})", "null"}) {
    fs::remove(log);
    service.set("POST", "/v1/events", FakeAnswer::json(200, answer));
    t->record("game.viewed", std::nullopt, std::nullopt, nlohmann::json::object());
    ASSERT_EQ(t->flush(*client(), true).value(), 1u) << answer;
    EXPECT_FALSE(fs::exists(log)) << answer;
    EXPECT_FALSE(t->has_queued()) << answer;
  }

  // The log is deleted once it has grown past 1 MiB, kept up to that.
  service.set("POST", "/v1/events", FakeAnswer::json(200, R"({"rejected":["r"]})"));
  const std::string line = "2025-10-09T08:53:20Z \"r\"\n";
  // At exactly the limit the log is kept and the line appended; at one byte more it is removed
  // first, leaving only the new line.
  for (const std::uint64_t size : {kRejectedLogLimit, kRejectedLogLimit + 1}) {
    write_file(log, std::string(size, 'x'));
    t->record("game.viewed", std::nullopt, std::nullopt, nlohmann::json::object());
    ASSERT_EQ(t->flush(*client(), true).value(), 1u);
    const std::string kept = slurp(log);
    if (size == kRejectedLogLimit) {
      EXPECT_EQ(kept.size(), size + line.size());
      EXPECT_EQ(kept.substr(size), line);
    } else {
      EXPECT_EQ(kept, line);
    }
  }

  // A log that cannot be written changes nothing else.
  fs::remove(log);
  // A directory at the log's path makes the append fail; the flush still succeeds and the queue
  // still empties.
  fs::create_directory(log);
  t->record("game.viewed", std::nullopt, std::nullopt, nlohmann::json::object());
  EXPECT_EQ(t->flush(*client(), true).value(), 1u);
  EXPECT_FALSE(t->has_queued());
}

TEST_F(TelemetryTest, an_envelope_without_a_string_id_is_sent_once_and_the_flush_ends) {
  // A numeric id, no id, and an event that is a string: the first two are anonymous first starts,
  // sendable while not signed in; the third has no name, so it never is.
  write_file(events(), R"([{"queued_at":1760000000,"account":null,"event":{"id":42,"name":"client.first_opened"}},)"
                       R"({"queued_at":1760000000,"account":null,"event":{"name":"client.first_opened"}},)"
                       R"({"queued_at":1760000000,"account":null,"event":"not an object"}])");
  service.set("POST", "/v1/events", FakeAnswer::json(200, "{}"));
  auto t = open();
  auto sent = t->flush(*client(), false);
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, 2u);
  // One request only: sent events are removed by serial, not by id, so both leave after the first
  // batch and nothing is resent.
  EXPECT_EQ(service.requests_to("POST", "/v1/events").size(), 1u);
  ASSERT_EQ(t->queued().size(), 1u);  // not a "client.first_opened": never sendable
  EXPECT_EQ(t->queued()[0].event, "not an object");
}

TEST_F(TelemetryTest, events_recorded_during_flushes_are_all_sent_exactly_once) {
  FakeAnswer slow = FakeAnswer::json(200, "{}");
  // A 2 ms answer keeps flushes in progress while records arrive.
  slow.delay = std::chrono::milliseconds(2);
  service.set("POST", "/v1/events", slow);
  auto t = open();
  t->set_account("user-a");
  auto api = client();
  constexpr int kThreads = 8;
  constexpr int kEach = 150;
  std::atomic<bool> recording{true};
  std::vector<std::thread> flushers;
  for (int f = 0; f < 2; ++f) {
    // Two flushers loop until recording stops; one flush runs at a time, and the waiting one sends
    // only what is still queued. Results are ignored: the final counts check the outcome.
    flushers.emplace_back([&] {
      while (recording) (void)t->flush(*api, true);
    });
  }
  std::vector<std::thread> recorders;
  for (int r = 0; r < kThreads; ++r) {
    recorders.emplace_back([&, r] {
      for (int i = 0; i < kEach; ++i) t->record("game.viewed", std::nullopt, std::nullopt, {{"r", r}, {"i", i}});
    });
  }
  for (auto& th : recorders) th.join();
  recording = false;
  for (auto& th : flushers) th.join();
  // Sends anything recorded after the loops' last flush.
  ASSERT_TRUE(t->flush(*api, true));

  auto ids = sent_ids(service);
  EXPECT_EQ(ids.size(), std::size_t{kThreads * kEach});
  // A set as large as the list means no id was sent twice.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "an event was sent twice";
  EXPECT_FALSE(t->has_queued());
  EXPECT_EQ(slurp(events()), "[]");
}

TEST_F(TelemetryTest, concurrent_records_all_reach_events_json) {
  auto t = open();
  std::vector<std::thread> threads;
  for (int r = 0; r < 8; ++r) {
    threads.emplace_back([&, r] {
      for (int i = 0; i < 100; ++i) t->record("game.viewed", std::nullopt, std::nullopt, {{"r", r}, {"i", i}});
    });
  }
  for (auto& th : threads) th.join();
  // Reopening reads the file written by 800 records from eight threads; all must be there.
  auto reread = open()->queued();
  ASSERT_EQ(reread.size(), 800u);
  auto q = t->queued();
  // The file matches the memory queue element by element, since a later write never holds an older
  // queue.
  for (std::size_t i = 0; i < q.size(); ++i) EXPECT_EQ(reread[i].event, q[i].event);
}

TEST_F(TelemetryTest, local_playtime_sums_the_queued_session_ends_of_the_current_account) {
  auto t = open();
  t->set_account("user-a");
  // A discarded value means the props get no duration_s at all.
  auto ended = [&](std::optional<std::string> account, std::optional<std::string> game, nlohmann::json duration) {
    auto props = nlohmann::json::object();
    if (!duration.is_discarded()) props["duration_s"] = duration;
    t->record_as(std::move(account), "play.session_ended", std::move(game), "b", props);
  };
  ended("user-a", "g1", 60);
  ended("user-a", "g1", 30);
  ended("user-b", "g1", 1000);
  ended(std::nullopt, "g1", 1000);
  ended("user-a", "g2", -5);
  ended("user-a", "g2", 1.5);
  ended("user-a", "g2", nlohmann::json(nlohmann::json::value_t::discarded));
  ended("user-a", std::nullopt, 7);
  t->record("play.session_started", "g3", "b", {{"duration_s", 9}});
  // g1 sums user-a's 60 and 30 while user-b's and the anonymous 1000 are excluded; g2's negative,
  // fractional and missing durations add nothing, yet g2 appears with 0; no game id and a session
  // start are not counted.
  EXPECT_EQ(t->local_playtime(), (std::map<std::string, std::uint64_t>{{"g1", 90}, {"g2", 0}}));

  // With no current account only events queued without one count: the anonymous 1000 for g1.
  t->set_account(std::nullopt);
  EXPECT_EQ(t->local_playtime(), (std::map<std::string, std::uint64_t>{{"g1", 1000}}));
}

}  // namespace
}  // namespace velmarix::telemetry
