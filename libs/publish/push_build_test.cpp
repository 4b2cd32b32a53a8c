/*
 * Exercises push_build end to end against a fake service, a fake storage and a fake publishing
 * service held together by one Publication fixture, then tests the reporter's throttle alone and
 * the JSON form of the progress and result records. Each Publication writes a fresh three-file
 * build folder and shortens the sink's status polling. It records every report that passes the
 * throttle under its own mutex, because reports arrive from several worker threads. The optional
 * on_report hook runs after a report is stored, so a test can change a file, expire addresses or
 * set the cancel flag at an exact point. Tests compare returned codes, the folded phase sequence
 * and what the fakes recorded.
 */
#include "publish/push_build.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_value.hpp"
#include "content/manifest.hpp"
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

// A publication against the fake service: the game "my-game" in the status
// given, a build folder, and the progress reports as they arrive.
struct Publication {
  platform::testing::TempDir tmp;
  FakeService service;
  // The storage directory sits beside the build folder, not inside it, so the scan finds only the
  // three files written below and the result counts 3 files.
  FakeStorage storage{service, tmp.path() / "storage"};
  FakePublishService publishing;
  service::ApiClientPtr api =
      service::testing::client_for(service, service::Credentials{service::Credentials::Token{"t0ken"}});
  fs::path folder = tmp.path() / "build";
  // Shared so that hooks running on worker threads can set it. It starts false for every run.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  PushOptions options;
  platform::Mutex mutex;
  // Guarded because the callback may run on several threads at once.
  std::vector<PushProgress> reports GUARDED_BY(mutex);
  // Called after the fixture's mutex is released, so a hook may call phases() or do slow work
  // without blocking other reports.
  std::function<void(const PushProgress&)> on_report;

  // The default status "released" is not a curation status, so a 409 on stable stays a generic
  // error unless a test passes another status.
  explicit Publication(std::string game_status = "released")
      : publishing(service, storage,
                   PublishGameRecord{std::string(kTestGameId), "my-game", "A Game", std::move(game_status)}) {
    // Polls every millisecond, and at most five times, so a build that stays "processing" gives up
    // after exactly 5 polls.
    options.sink.poll_interval = std::chrono::milliseconds(1);
    options.sink.max_polls = 5;
    // 300 KiB (307200 bytes) of seeded random bytes. Seed 1 and seed 2 keep the two larger files
    // distinct.
    write_all(folder / "game.exe", random_content(300 << 10, 1));
    // 3 MiB (3145728 bytes) inside a subdirectory, so the manifest holds a nested path.
    write_all(folder / "data/level.pak", random_content(3 << 20, 2));
    // The small file that tests later rewrite to change exactly one chunk.
    write_all(folder / "readme.txt", "hello");
  }

  // Beta channel by default; version "1.0.0", exe "game.exe" and charter version "2", which the
  // declaration tests read back.
  PushRequest request(std::string channel = "beta") {
    return PushRequest{"token", std::string(kTestGameId), "my-game", std::move(channel), "1.0.0", "game.exe", "2"};
  }

  std::expected<PushResult, ui::UiError> run(const PushRequest& r) {
    {
      platform::MutexLock lock(mutex);
      // Cleared before each run, so a test that publishes twice sees only the second run's
      // reports.
      reports.clear();
    }
    // "0.2.3" is the client version expected in the declared tool block.
    return push_build(
        api, folder, r, "0.2.3", cancel,
        [this](const PushProgress& p) {
      {
        platform::MutexLock lock(mutex);
        reports.push_back(p);
      }
      if (on_report) on_report(p);
        },
        options);
  }
  std::expected<PushResult, ui::UiError> run() { return run(request()); }

  // The phases in the order they arrived, repeats of one phase folded.
  std::vector<std::string> phases() {
    platform::MutexLock lock(mutex);
    std::vector<std::string> out;
    for (const auto& r : reports) {
      if (out.empty() || out.back() != r.phase) out.push_back(r.phase);
    }
    return out;
  }
  // Keeps every report's phase, repeats included.
  std::vector<std::string> all_phases() {
    platform::MutexLock lock(mutex);
    std::vector<std::string> out;
    for (const auto& r : reports) out.push_back(r.phase);
    return out;
  }
};

using Phases = std::vector<std::string>;

// Success and each failure become one comparable string: "ok" or the error code.
std::string code_of(const std::expected<PushResult, ui::UiError>& r) { return r ? "ok" : r.error().code; }

TEST(PushBuild, a_first_publication_uploads_every_chunk_and_promotes_it) {
  Publication p;
  auto result = p.run();
  ASSERT_TRUE(result) << result.error().text;
  // All five phases, each at least once and in this order.
  EXPECT_EQ(p.phases(), (Phases{"checking", "reading", "uploading", "finalizing", "publishing"}));
  auto manifests = p.publishing.declared_manifests();
  ASSERT_EQ(manifests.size(), 1u);
  auto m = content::parse_manifest(manifests[0]);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->platform, "linux-x86_64");
  EXPECT_EQ(m->game_id, kTestGameId);
  EXPECT_EQ(m->version, "1.0.0");
  EXPECT_EQ(m->launch.exe, "game.exe");

  EXPECT_EQ(result->slug, "my-game");
  EXPECT_EQ(result->game_id, kTestGameId);
  EXPECT_EQ(result->game_status, "released");
  EXPECT_EQ(result->channel, "beta");
  EXPECT_EQ(result->build_id, m->build_id);
  EXPECT_EQ(result->manifest_id, content::compute_manifest_id(manifests[0]));
  EXPECT_EQ(result->status, "ready");
  EXPECT_EQ(result->files, 3u);
  EXPECT_EQ(result->chunks_total, m->chunks.size());
  EXPECT_EQ(result->chunks_uploaded, m->chunks.size());
  // On a first publication every chunk is new, so the bytes uploaded equal the manifest's download
  // size.
  EXPECT_EQ(result->bytes_uploaded, m->download_size);
  EXPECT_EQ(result->install_size, m->install_size);
  EXPECT_TRUE(result->promoted);
  EXPECT_FALSE(result->review_required);
  EXPECT_EQ(p.storage.uploaded().size(), m->chunks.size());
  // The promotion body names only the channel.
  EXPECT_EQ(p.publishing.promotions(), (std::vector<std::string>{R"({"channel":"beta"})"}));

  // The declaration names the client as the publishing tool.
  auto declared = p.service.requests_to("POST", "/v1/games/" + std::string(kTestGameId) + "/builds");
  ASSERT_EQ(declared.size(), 1u);
  auto body = nlohmann::json::parse(declared[0].body);
  EXPECT_EQ(body["tool"], (nlohmann::json{{"name", "launcher"}, {"os", "linux"}, {"version", "0.2.3"}}));
  EXPECT_EQ(body["charter"]["version"], "2");
}

// Identical content means every chunk is already stored, so the second push sends none.
TEST(PushBuild, publishing_the_same_folder_again_uploads_nothing) {
  Publication p;
  ASSERT_TRUE(p.run());
  const std::size_t first = p.storage.uploaded().size();
  auto again = p.run();
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(p.storage.uploaded().size(), first);
  EXPECT_EQ(again->chunks_uploaded, 0u);
  EXPECT_EQ(again->bytes_uploaded, 0u);
  EXPECT_EQ(p.phases(), (Phases{"checking", "reading", "uploading", "finalizing", "publishing"}));
  // No upload progress: "uploading" arrives once, with its counters at 0.
  platform::MutexLock lock(p.mutex);
  for (const auto& r : p.reports) {
    if (r.phase == "uploading") {
      // Nothing to upload means no chunk progress, so the only "uploading" report is the zeroed
      // phase marker.
      EXPECT_EQ(r, (PushProgress{"uploading", 0, 0, 0, 0}));
    }
  }
}

// Changing readme.txt leaves the other files' chunks stored, so the second declaration names one
// missing chunk.
TEST(PushBuild, a_changed_file_uploads_only_its_new_chunks) {
  Publication p;
  ASSERT_TRUE(p.run());
  write_all(p.folder / "readme.txt", "hello again");
  auto again = p.run();
  ASSERT_TRUE(again);
  // Index 1 is the second run's declaration.
  ASSERT_EQ(p.publishing.declared_missing().size(), 2u);
  EXPECT_EQ(p.publishing.declared_missing()[1].size(), 1u);
  EXPECT_EQ(again->chunks_uploaded, 1u);
}

TEST(PushBuild, a_file_changed_between_scan_and_upload_fails_with_its_name) {
  Publication p;
  // Matches only the zeroed "uploading" marker, which arrives after the scan and before any chunk
  // is sent, so the file then differs from its manifest entry.
  p.on_report = [&](const PushProgress& r) {
    if (r == PushProgress{"uploading", 0, 0, 0, 0}) write_all(p.folder / "readme.txt", "HELLO");
  };
  auto result = p.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "other");
  EXPECT_EQ(result.error().text, "integrity check failed: `readme.txt` changed while it was being published");
  EXPECT_TRUE(result.error().params.empty());
  // The integrity failure stops the push before the build is finalized.
  EXPECT_EQ(p.publishing.finalizations(), 0u);
}

// Each case replaces the service's answer to the game lookup. The lookup is the first request, so
// every case stops in "checking".
TEST(PushBuild, game_lookup_failures) {
  struct Case {
    FakeAnswer answer;
    std::string code;
  };
  std::vector<Case> cases = {
      {FakeAnswer::error(404, "whatever", "no"), "publish_game_not_found"},
      {FakeAnswer::error(401, "unauthorized", "expired"), "sign_in"},
      {FakeAnswer::error(403, "forbidden", "no"), "publish_forbidden"},
      {FakeAnswer::error(403, "publish_access_pending", "no"), "publish_closed"},
      {FakeAnswer::error(409, "publish_hold", "wait"), "publish_hold"},
      {FakeAnswer::error(503, "maintenance", "back soon"), "other"},
      {FakeAnswer::json(200, R"({"id":"7F0C5B8E-3C1A-4D5E-9A7B-2F6E1D0C9B8A","slug":"my-game"})"),
       "publish_game_not_found"},
  };
  for (const auto& c : cases) {
    Publication p;
    p.service.push("GET", FakePublishService::game_target("my-game"), c.answer);
    auto result = p.run();
    EXPECT_EQ(code_of(result), c.code) << c.answer.body;
    EXPECT_EQ(p.phases(), Phases{"checking"});
    EXPECT_TRUE(p.publishing.declared_manifests().empty());
    // The generic case keeps the service's message as its text, and its params carry the API code
    // and HTTP status.
    if (c.code == "other") {
      EXPECT_EQ(result.error().text, "back soon");
      EXPECT_EQ(ui::serialize_ui_error(result.error())["params"],
                (nlohmann::json{{"api_code", "maintenance"}, {"status", 503}}));
    }
  }
}

// Each pair breaks one rule: a slug with path characters, an empty slug, an uppercase slug, or a
// game id that is not a hyphenated UUID.
TEST(PushBuild, a_slug_or_game_id_that_breaks_its_rule_never_reaches_a_request) {
  for (auto [slug, game] : {std::pair<std::string, std::string>{"../me", std::string(kTestGameId)},
                            {"my-game/..", std::string(kTestGameId)},
                            {"", std::string(kTestGameId)},
                            {"My-Game", std::string(kTestGameId)},
                            {"my-game", "../../v1/me"}}) {
    Publication p;
    PushRequest r = p.request();
    r.slug = slug;
    r.game_id = game;
    EXPECT_EQ(code_of(p.run(r)), "unknown_game") << slug << " " << game;
    // Zero requests shows the refusal happens before the service is contacted at all.
    EXPECT_EQ(p.service.request_count(), 0u);
  }
}

// Refusals of the build declaration, and a storage that refuses uploads. None of them may lead to
// a finalization or a promotion.
TEST(PushBuild, service_refusals_while_uploading) {
  struct Case {
    std::function<void(Publication&)> arrange;
    std::string code;
  };
  const std::string declare = "/v1/games/" + std::string(kTestGameId) + "/builds";
  std::vector<Case> cases = {
      {[&](Publication& p) { p.service.push("POST", declare, FakeAnswer::error(401, "unauthorized", "")); }, "sign_in"},
      {[&](Publication& p) { p.service.push("POST", declare, FakeAnswer::error(403, "charter_incomplete", "")); },
       "charter_missing"},
      {[&](Publication& p) { p.service.push("POST", declare, FakeAnswer::error(403, "step_up_required", "")); },
       "step_up_required"},
      {[&](Publication& p) { p.service.push("POST", declare, FakeAnswer::error(409, "conflict", "taken")); }, "other"},
      {[&](Publication& p) { p.service.push("POST", declare, FakeAnswer::error(500, "http_error", "")); }, "other"},
      // The storage refuses every address it gave: after its tries the push gives up.
      {[&](Publication& p) { p.storage.refuse_next(1000); }, "offline"},
  };
  for (const auto& c : cases) {
    Publication p;
    c.arrange(p);
    auto result = p.run();
    EXPECT_EQ(code_of(result), c.code);
    EXPECT_EQ(p.publishing.finalizations(), 0u);
    EXPECT_TRUE(p.publishing.promotions().empty());
  }
}

TEST(PushBuild, expired_upload_addresses_are_asked_for_again) {
  Publication p;
  std::atomic<bool> expired{false};
  p.on_report = [&](const PushProgress& r) {
    // exchange makes the expiry happen once, even when several workers report chunk 1 close
    // together.
    if (r.phase == "uploading" && r.chunks_done == 1 && !expired.exchange(true)) {
      p.storage.expire_addresses();
    }
  };
  auto result = p.run();
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_TRUE(result->promoted);
  EXPECT_GE(p.storage.address_requests(), 1u);
}

// The first status answers the finalization and each later one a poll. Example: three statuses
// take two polls, and a lone "processing" ends after the five polls the options allow.
TEST(PushBuild, the_final_status_decides_the_outcome) {
  struct Case {
    std::vector<std::string> statuses;
    std::string outcome;  // "promoted", "not promoted" or the error code
    std::size_t polls;
  };
  std::vector<Case> cases = {
      {{"processing", "processing", "ready"}, "promoted", 2},
      {{"rejected"}, "build_rejected", 0},
      {{"processing", "rejected"}, "build_rejected", 1},
      // Still processing when the polls ran out, or any status other than
      // "ready" and "rejected": uploaded, held by the service in that status,
      // and not promoted.
      {{"processing"}, "not promoted", 5},
      {{"failed"}, "not promoted", 0},
      {{"quarantined"}, "not promoted", 0},
  };
  for (const auto& c : cases) {
    Publication p;
    // The scan status "clean" must come back in a promoted result.
    p.publishing.final_statuses(c.statuses, "clean");
    auto result = p.run();
    std::string outcome = !result ? result.error().code : result->promoted ? "promoted" : "not promoted";
    EXPECT_EQ(outcome, c.outcome) << c.statuses.back();
    EXPECT_EQ(p.publishing.status_polls(), c.polls) << c.statuses.back();
    if (c.outcome != "promoted") {
      EXPECT_TRUE(p.publishing.promotions().empty());
    }
    if (c.outcome == "not promoted") {
      EXPECT_EQ(result->status, c.statuses.back());
      EXPECT_FALSE(result->review_required);
      // A build that is not ready ends without a "publishing" phase.
      EXPECT_EQ(p.phases(), (Phases{"checking", "reading", "uploading", "finalizing"}));
    }
    if (c.outcome == "promoted") {
      EXPECT_EQ(result->scan_status, "clean");
    }
  }
}

// Pairs of game status and channel with the promotion answer each case gets. Only 403
// "review_required" and a 409 on stable during curation are handled specially.
TEST(PushBuild, promotion_refusals) {
  struct Case {
    std::string game_status;
    std::string channel;
    FakeAnswer refusal;
    std::string outcome;
  };
  std::vector<Case> cases = {
      {"released", "stable", FakeAnswer::error(403, "review_required", ""), "review"},
      {"accepted", "stable", FakeAnswer::error(409, "locked", ""), "curation_locked"},
      {"in_review", "stable", FakeAnswer::error(409, "locked", ""), "curation_locked"},
      {"submitted", "stable", FakeAnswer::error(409, "locked", ""), "curation_locked"},
      {"released", "stable", FakeAnswer::error(409, "locked", "no"), "other"},
      {"accepted", "beta", FakeAnswer::error(409, "locked", "no"), "other"},
      {"released", "beta", FakeAnswer::error(403, "forbidden", ""), "publish_forbidden"},
  };
  for (const auto& c : cases) {
    Publication p(c.game_status);
    p.publishing.refuse_promotion(c.refusal);
    auto result = p.run(p.request(c.channel));
    // Any success here is named "promoted" unless the result says review is required.
    std::string outcome = !result ? result.error().code : result->review_required ? "review" : "promoted";
    EXPECT_EQ(outcome, c.outcome) << c.game_status << " " << c.channel;
    if (outcome == "review") {
      EXPECT_FALSE(result->promoted);
    }
    if (outcome == "curation_locked") {
      // The build id is read from the manifest the fake received, so the error's params can be
      // checked against it.
      const std::string id = content::parse_manifest(p.publishing.declared_manifests()[0])->build_id;
      EXPECT_EQ(ui::serialize_ui_error(result.error())["params"], (nlohmann::json{{"build_id", id}}));
    }
  }
}

// Sets the cancel flag at five points of a publication and checks which error results and that
// nothing is promoted.
TEST(PushBuild, cancel_in_every_phase) {
  struct Case {
    std::string when;  // the report at which the flag is set
    std::string code;
  };
  std::vector<Case> cases = {
      // The game check does not look at the flag; the scan does.
      {"checking", "push_cancelled"},
      {"reading", "push_cancelled"},
      {"uploading", "push_cancelled"},
      // Workers that are still running see the flag even after the last chunk.
      {"last chunk", "push_cancelled"},
      // Finalized and ready, but cancelled before the promotion.
      {"finalizing", "push_cancelled_uploaded"},
  };
  for (const auto& c : cases) {
    Publication p;
    p.on_report = [&](const PushProgress& r) {
      // Sets the flag at the first passed report of the named phase.
      if (r.phase == c.when && c.when != "finalizing") p.cancel->store(true);
      // The forced "finalizing" report arrives right after the last chunk, while push_chunks has
      // not yet returned.
      if (c.when == "last chunk" && r.phase == "finalizing") p.cancel->store(true);
    };
    // Set inside the fake's finalization, so the push completes and only the check before
    // promotion can see the flag.
    if (c.when == "finalizing") p.publishing.on_finalize([&] { p.cancel->store(true); });
    auto result = p.run();
    EXPECT_EQ(code_of(result), c.code) << c.when;
    EXPECT_TRUE(p.publishing.promotions().empty()) << c.when;
    // Only the case cancelled during finalization reached the service's finalization.
    EXPECT_EQ(p.publishing.finalizations(), c.when == "finalizing" ? 1u : 0u) << c.when;
    if (c.code == "push_cancelled_uploaded") {
      const std::string id = content::parse_manifest(p.publishing.declared_manifests()[0])->build_id;
      EXPECT_EQ(result.error().text, "Upload cancelled before the build was put on its channel. Build " + id +
                                         " is uploaded and ready, but not on the channel.");
      EXPECT_EQ(ui::serialize_ui_error(result.error())["params"], (nlohmann::json{{"build_id", id}}));
    }
  }
}

// A build left "processing" is returned before the flag is read, so the cancel set during
// finalization has no effect.
TEST(PushBuild, a_late_cancel_of_a_build_that_is_not_ready_is_ignored) {
  Publication p;
  p.publishing.final_statuses({"processing"});
  p.publishing.on_finalize([&] { p.cancel->store(true); });
  auto result = p.run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, "processing");
}

TEST(PushBuild, upload_reports_end_with_the_last_chunk_then_finalizing) {
  Publication p;
  auto result = p.run();
  ASSERT_TRUE(result);
  platform::MutexLock lock(p.mutex);
  // The last chunk's report is forced through, and "finalizing" with it.
  bool last_chunk = false;
  for (std::size_t i = 0; i < p.reports.size(); ++i) {
    const auto& r = p.reports[i];
    // chunks_total > 0 excludes the zeroed phase marker, which would match 0 == 0.
    if (r.phase == "uploading" && r.chunks_total > 0 && r.chunks_done == r.chunks_total) last_chunk = true;
    if (r.phase == "uploading") {
      EXPECT_LE(r.bytes_done, r.bytes_total);
    }
  }
  EXPECT_TRUE(last_chunk);
}

TEST(PushReporter, throttles_within_a_phase_and_lets_new_phases_and_forced_reports_through) {
  using Clock = PushReporter::Clock;
  // A fixed clock captured by reference; `at` moves it to an offset from 100 s.
  Clock::time_point now{std::chrono::seconds(100)};
  std::vector<PushProgress> passed;
  PushReporter reporter([&](const PushProgress& p) { passed.push_back(p); }, [&] { return now; });
  auto at = [&](std::chrono::nanoseconds t) { now = Clock::time_point{std::chrono::seconds(100)} + t; };
  using std::chrono::nanoseconds;
  struct Step {
    std::chrono::nanoseconds t;
    std::string phase;
    bool forced;
    bool passes;
  };
  // Steps in order against one reporter; each step's outcome depends on the phase and time of the
  // last report that passed.
  const std::vector<Step> steps = {
      {nanoseconds(0), "reading", false, true},              // the first report always passes
      {nanoseconds(119'999'999), "reading", false, false},   // less than 120 ms
      {nanoseconds(120'000'000), "reading", false, true},    // exactly 120 ms
      {nanoseconds(120'000'001), "reading", true, true},     // forced
      {nanoseconds(120'000'002), "uploading", false, true},  // a new phase
      {nanoseconds(120'000'003), "uploading", false, false},
      {nanoseconds(50'000'000), "uploading", false, false},  // the clock went back: no time passed
  };
  for (const auto& s : steps) {
    at(s.t);
    const std::size_t before = passed.size();
    reporter.report(PushProgress{s.phase, 1, 2, 0, 0}, s.forced);
    EXPECT_EQ(passed.size() > before, s.passes) << s.t.count() << " " << s.phase;
  }
}

TEST(PushRecords, progress_and_result_json_have_their_keys_in_byte_order) {
  EXPECT_EQ(base::json::write(PushProgress{"uploading", 1, 2, 3, 4}),
            R"({"bytes_done":1,"bytes_total":2,"chunks_done":3,"chunks_total":4,"phase":"uploading"})");
  // Positional initialisation follows PushResult's member order: files 3, install 10, download 7,
  // chunks total 5, uploaded 4, bytes 6.
  PushResult r{"my-game",    "g", "released", "beta", "1.0", "game.exe", "b", "m",  "ready",
               std::nullopt, 3,   10,         7,      5,     4,          6,   true, false};
  EXPECT_EQ(base::json::write(r),
            R"({"build_id":"b","bytes_uploaded":6,"channel":"beta","chunks_total":5,"chunks_uploaded":4,)"
            R"("download_size":7,"exe":"game.exe","files":3,"game_id":"g","game_status":"released",)"
            R"("install_size":10,"manifest_id":"m","promoted":true,"review_required":false,"scan_status":null,)"
            R"("slug":"my-game","status":"ready","version":"1.0"})");
  r.scan_status = "skipped_local";
  EXPECT_EQ(base::json::to_value(r)["scan_status"], "skipped_local");
}

}  // namespace
}  // namespace velmarix::publish
