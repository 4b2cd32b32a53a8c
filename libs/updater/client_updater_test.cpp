/*
 * Tests the client updater against a fake local service, with keys made fresh for each test. Each
 * fixture test builds a ClientUpdater whose settings point at the fake service's manifest path and
 * trust `key_`, and whose status sink records every snapshot JSON under a lock. The test then
 * drives `check_client_update` and compares the recorded statuses and the final snapshot. The
 * installer bytes and their signature must change together through `set_installer`, and
 * `manifest()` embeds whatever `signature_` holds when it is called. DownloadProgress,
 * update_endpoint and the failed-update record are also tested on their own.
 */
#include "updater/client_updater.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/mutex.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/testing/fake_service.hpp"
#include "base/time_text.hpp"
#include "updater/build_settings.hpp"
#include "updater/failed_update.hpp"
#include "updater/testing/minisign_tool.hpp"

namespace velmarix::updater {
namespace {

using service::testing::FakeAnswer;
using service::testing::FakeService;
using namespace std::chrono_literals;

// The path the fake service answers the manifest on; `settings()` builds the endpoint from it, and
// update_endpoint is expected to produce the same path on a real host.
constexpr const char* kManifestPath = "/releases/client/stable/latest.json";

class ClientUpdaterTest : public ::testing::Test {
 protected:
  // `key_` is the key the updater trusts through the plugin settings; `other_` signs only in the
  // wrong-key case. Each test then starts with a 1000-byte installer signed for 0.3.0.
  void SetUp() override {
    key_ = testing::make_minisign_key(dir_.path(), "release");
    other_ = testing::make_minisign_key(dir_.path(), "other");
    set_installer(std::string(1000, 'i'));
  }

  // `comment` becomes the signature's trusted comment. The "signed for another version" case shows
  // that the updater compares its "version:" with the release's version.
  void set_installer(std::string bytes, std::string comment = "timestamp:1\tversion:0.3.0") {
    installer_ = std::move(bytes);
    auto file = dir_.path() / "client.tar.zst";
    // The installer goes through a file because minisign_sign signs a file; `trunc` keeps a
    // shorter installer from leaving old bytes behind in it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << installer_;
    signature_ = testing::minisign_sign(key_, file, comment);
  }

  // Builds a release with the single platform "linux-x86_64-tar". `extra` is spliced before the
  // closing brace so a test can add top-level fields such as "minimum_version". Call it after any
  // change to `signature_`.
  std::string manifest(const std::string& version = "0.3.0", const std::string& extra = "") const {
    return R"({"version":")" + version + R"(","notes":"Faster installs","platforms":{"linux-x86_64-tar":{"url":")" +
           service_.base_url() + R"(/dl/client.tar.zst","signature":")" + signature_ + "\"}}" + extra + "}";
  }

  // The current version 0.2.3 is below the manifest's default 0.3.0, so a check finds a newer
  // release. `local_build` is needed because the fake service is plain http. The short stall
  // timeout keeps the stalled-body case quick.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.current_version = "0.2.3";
    s.endpoint = service_.base_url() + kManifestPath;
    s.plugins = {{"updater", {{"pubkey", key_.public_base64}}}};
    s.local_build = true;
    s.stall_timeout = 500ms;
    return s;
  }

  // The sink may run on whichever thread sets a status, such as the std::async thread in the
  // concurrent-check test, so `events_` is guarded.
  std::unique_ptr<ClientUpdater> make(UpdaterSettings s) {
    return std::make_unique<ClientUpdater>(std::move(s), [this](const std::string& json) {
      platform::MutexLock lock(events_mutex_);
      events_.push_back(json);
    });
  }

  void clear_events() {
    platform::MutexLock lock(events_mutex_);
    events_.clear();
  }

  std::vector<std::string> events() {
    platform::MutexLock lock(events_mutex_);
    return events_;
  }

  // The "status" of every event, with the percent of "downloading".
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      auto j = nlohmann::json::parse(e);
      std::string s = j["status"];
      // Appending the percent tells "downloading(null)" from "downloading(42)", which the download
      // tests compare in order.
      if (s == "downloading") s += j["percent"].is_null() ? "(null)" : "(" + j["percent"].dump() + ")";
      out.push_back(s);
    }
    return out;
  }

  platform::testing::TempDir dir_;
  FakeService service_;
  testing::MinisignKey key_, other_;
  std::string installer_;
  std::string signature_;
  platform::Mutex events_mutex_;
  std::vector<std::string> events_ GUARDED_BY(events_mutex_);
};

// None of the four plugin shapes has a non-blank string at "updater"/"pubkey": it is missing, a
// number, only white space (tab and ideographic space included), or "updater" is not an object. A
// blank endpoint disables the updater as well.
TEST_F(ClientUpdaterTest, without_a_usable_key_it_is_disabled_and_asks_nothing) {
  for (auto plugins : {nlohmann::json::object(), nlohmann::json{{"updater", {{"pubkey", 5}}}},
                       nlohmann::json{{"updater", {{"pubkey", " \t\u3000"}}}}, nlohmann::json{{"updater", "k"}}}) {
    auto s = settings();
    s.plugins = plugins;
    auto updater = make(s);
    EXPECT_FALSE(updater->enabled());
    updater->check_client_update();
    EXPECT_EQ(snapshot_to_json(updater->update_snapshot()),
              R"({"status":"disabled","current_version":"0.2.3","required":false,"notes":null})");
  }
  auto s = settings();
  s.endpoint = "  ";
  EXPECT_FALSE(make(s)->enabled());
  // Disabled updaters send no request, and neither construction nor a check emits an event.
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_TRUE(events().empty());
}

TEST_F(ClientUpdaterTest, from_a_folder_not_its_own_it_is_disabled_says_why_and_asks_nothing) {
  auto s = settings();
  s.foreign_folder = "/home/someone/.local/bin";
  auto updater = make(s);
  EXPECT_FALSE(updater->enabled());
  updater->check_client_update();
  updater->set_update_status(UpdateStatus::checking());  // "disabled" has no way out
  EXPECT_EQ(snapshot_to_json(updater->update_snapshot()),
            R"({"status":"disabled","reason":"not_own_folder","message":"Velmarix updates itself only in the )"
            R"(folder its download unpacked, with nothing else in it. This copy runs from /home/someone/.local/bin, )"
            R"(so it does not update itself.","current_version":"0.2.3","required":false,"notes":null})");
  EXPECT_EQ(service_.request_count(), 0u);
  // Even the explicit set_update_status above sent nothing, so a disabled updater also stays
  // silent toward the sink.
  EXPECT_TRUE(events().empty());

  // A build without an update address or key says nothing of its folder.
  s.endpoint = "";
  EXPECT_EQ(make(s)->update_snapshot().status, UpdateStatus::disabled());
}

// update_endpoint joins the host with the manifest path; a blank host gives no address at all.
TEST(UpdateEndpoint, is_the_manifest_on_the_web_host_and_none_without_a_host) {
  EXPECT_EQ(update_endpoint("https://web.example"), "https://web.example/releases/client/stable/latest.json");
  for (const char* blank : {"", " ", "\t\n"}) EXPECT_EQ(update_endpoint(blank), std::nullopt) << blank;
}

// Key order is fixed: the status's own fields come before current_version. Quotes in the message
// are escaped, and an unknown percent is written as an explicit null.
TEST_F(ClientUpdaterTest, snapshot_json_is_one_flat_object) {
  UpdateSnapshot s{UpdateStatus::failed("no \"luck\""), "0.2.3", true, "n"};
  EXPECT_EQ(snapshot_to_json(s),
            R"({"status":"failed","message":"no \"luck\"","current_version":"0.2.3","required":true,"notes":"n"})");
  s.status = UpdateStatus::downloading("0.3.0", std::nullopt);
  EXPECT_EQ(
      snapshot_to_json(s),
      R"({"status":"downloading","version":"0.3.0","percent":null,"current_version":"0.2.3","required":true,"notes":"n"})");
  s.status = UpdateStatus::downloading("0.3.0", 42);
  EXPECT_TRUE(snapshot_to_json(s).starts_with(R"({"status":"downloading","version":"0.3.0","percent":42,)"));
  auto updater = make(settings());
  EXPECT_EQ(snapshot_to_json(updater->update_snapshot()),
            R"({"status":"idle","current_version":"0.2.3","required":false,"notes":null})");
  updater->set_update_status(UpdateStatus::checking());
  updater->set_update_status(UpdateStatus::checking());
  EXPECT_EQ(events().size(), 2u);  // the same status twice is two events
}

// A 204 answer means no release, so the check ends up_to_date. A 404 fails, and a manifest of the
// current version is up to date. A truncated body fails with any message (the empty prefix matches
// all). A manifest with only a windows platform fails with the fallback-platform message.
TEST_F(ClientUpdaterTest, manifest_answers_end_in_their_status) {
  struct Case {
    FakeAnswer answer;
    std::vector<std::string> statuses;
    std::string message;
  };
  std::vector<Case> cases = {
      {FakeAnswer::json(204, ""), {"checking", "up_to_date"}, ""},
      {FakeAnswer::json(404, "{}"), {"checking", "failed"}, "Could not fetch a valid release JSON from the remote"},
      {FakeAnswer::json(200, manifest("0.2.3")), {"checking", "up_to_date"}, ""},
      {FakeAnswer::json(200, "{\"version\":"), {"checking", "failed"}, ""},
      {FakeAnswer::json(200,
                        R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://h/w","signature":"s"}}})"),
       {"checking", "failed"},
       "None of the fallback platforms"},
  };
  for (auto& c : cases) {
    // Each case clears events and uses a new updater, so `statuses()` sees only this case's check.
    clear_events();
    service_.push("GET", kManifestPath, c.answer);
    auto updater = make(settings());
    updater->check_client_update();
    EXPECT_EQ(statuses(), c.statuses) << c.answer.body;
    auto snap = updater->update_snapshot();
    EXPECT_TRUE(snap.status.message.starts_with(c.message)) << snap.status.message;
  }
  auto sent = service_.requests_to("GET", kManifestPath);
  ASSERT_FALSE(sent.empty());
  // The manifest request asks for JSON explicitly.
  EXPECT_EQ(sent[0].header("accept"), "application/json");
}

// With 1000 one-byte pieces of a 1000-byte total, the percent first changes from none to 0, then
// once every 10 bytes. That gives 0 through 100, 101 reports in all.
TEST(DownloadProgress, reports_each_whole_percent_once) {
  DownloadProgress progress;
  std::vector<int> seen;
  for (int i = 0; i < 1000; ++i) {
    if (auto p = progress.add(1, 1000)) seen.push_back(**p);
  }
  std::vector<int> expected;
  for (int p = 0; p <= 100; ++p) expected.push_back(p);
  EXPECT_EQ(seen, expected);

  DownloadProgress unknown;
  // An unknown total gives none, and so does a total of 0; none after none is no change, so
  // nothing is reported.
  EXPECT_FALSE(unknown.add(10, std::nullopt));  // none stays none: no change
  EXPECT_FALSE(unknown.add(10, 0));
  DownloadProgress over;
  // 5000 bytes against a total of 1000 report 100, not 500.
  EXPECT_EQ(over.add(5000, 1000), std::optional<std::optional<std::uint8_t>>(100));  // capped at the total
}

// A 200000-byte installer arrives in 20000-byte pieces, slowed so progress events interleave. The
// "minimum_version" v1.0.0 is above 0.2.3, leading "v" included, which makes `required` true.
TEST_F(ClientUpdaterTest, a_download_with_a_length_ends_ready_with_the_release_held) {
  set_installer(std::string(200'000, 'i'));
  service_.set("GET", kManifestPath, FakeAnswer::json(200, manifest("0.3.0", R"(,"minimum_version":"v1.0.0")")));
  FakeAnswer body = FakeAnswer::bytes(200, installer_);
  body.piece = 20'000;
  body.piece_delay = 2ms;
  service_.set("GET", "/dl/client.tar.zst", body);
  auto updater = make(settings());
  updater->check_client_update();
  auto seen = statuses();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0], "checking");
  // "downloading" is announced with no percent before any byte arrives. The bound of 2 + 101 + 1
  // events covers checking, the initial none, each whole percent and ready.
  EXPECT_EQ(seen[1], "downloading(null)");
  EXPECT_EQ(seen[seen.size() - 2], "downloading(100)");
  EXPECT_EQ(seen.back(), "ready");
  EXPECT_LE(seen.size(), 2u + 101u + 1u);
  auto snap = updater->update_snapshot();
  EXPECT_EQ(snap.status, UpdateStatus::ready("0.3.0"));
  EXPECT_TRUE(snap.required);
  EXPECT_EQ(snap.notes, "Faster installs");
  EXPECT_EQ(service_.requests_to("GET", "/dl/client.tar.zst")[0].header("accept"), "application/octet-stream");

  // While an update waits, nothing is asked and nothing is sent.
  auto before = service_.request_count();
  clear_events();
  updater->check_client_update();
  EXPECT_EQ(service_.request_count(), before);
  EXPECT_TRUE(events().empty());

  // The release and its bytes come out together exactly once; the second take finds nothing.
  auto pending = updater->take_pending_if_ready();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->bytes, installer_);
  EXPECT_EQ(pending->release.version, "0.3.0");
  EXPECT_FALSE(updater->take_pending_if_ready());
}

// A chunked body announces no length, so no percent is ever known. No progress event follows the
// first "downloading".
TEST_F(ClientUpdaterTest, a_download_without_a_length_stays_at_an_unknown_percent) {
  service_.set("GET", kManifestPath, FakeAnswer::json(200, manifest()));
  FakeAnswer body = FakeAnswer::bytes(200, installer_);
  body.chunked = true;
  body.piece = 100;
  service_.set("GET", "/dl/client.tar.zst", body);
  auto updater = make(settings());
  updater->check_client_update();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "downloading(null)", "ready"}));
}

// Every case must end Failed, with nothing pending. `max_installer_bytes` is lowered to 4096, so
// the 5000-byte body is too large while the 1000-byte installer fits.
TEST_F(ClientUpdaterTest, a_failed_download_keeps_nothing_and_the_next_check_starts_afresh) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
  };
  std::vector<Case> cases =
      {
          {"signed by another key",
           [&] {
    // The same bytes are signed by `other_`, and `signature_` is replaced directly, so
    // `installer_` stays as the updater expects.
    auto file = dir_.path() / "other.bin";
    std::ofstream(file, std::ios::binary) << installer_;
    signature_ = testing::minisign_sign(other_, file, "timestamp:1\tversion:0.3.0");
    service_.set("GET", "/dl/client.tar.zst", FakeAnswer::bytes(200, installer_));
           },
           "The signature was created with a different key than the one provided"},
          {"signed for another version",
           [&] {
    set_installer(installer_, "timestamp:1\tversion:0.4.0");
    service_.set("GET", "/dl/client.tar.zst", FakeAnswer::bytes(200, installer_));
           },
           "The update was signed for version 0.4.0"},
                    {"bytes changed in transit",
                     [&] {
    // The signature covers `installer_`, but the body served has one extra byte.
    set_installer(installer_);
    service_.set("GET", "/dl/client.tar.zst", FakeAnswer::bytes(200, installer_ + "!"));
                     },
                     "The signature verification failed"},
      {"download refused", [&] { service_.set("GET", "/dl/client.tar.zst", FakeAnswer::json(503, "{}")); },
       "`Download request failed with status: 503 Service Unavailable`"},
      {"stalled body",
       [&] {
    FakeAnswer stalled = FakeAnswer::bytes(200, installer_);
    // The body stops after 10 bytes; the 500 ms stall timeout from `settings()` ends the download.
    stalled.stall_after = 10;
    service_.set("GET", "/dl/client.tar.zst", stalled);
       },
       "error sending request"},
      {"larger than allowed",
       [&] { service_.set("GET", "/dl/client.tar.zst", FakeAnswer::bytes(200, std::string(5000, 'x'))); },
       "the update is larger than the client accepts"},
      };
  for (auto& c : cases) {
    // Resets the installer and signature, which earlier cases changed, before this case arranges
    // its own.
    set_installer(std::string(1000, 'i'));
    c.arrange();
    // The manifest is set after `arrange` so it embeds the signature that the case just made.
    service_.set("GET", kManifestPath, FakeAnswer::json(200, manifest()));
    auto s = settings();
    s.max_installer_bytes = 4096;
    auto updater = make(s);
    clear_events();
    updater->check_client_update();
    auto snap = updater->update_snapshot();
    EXPECT_EQ(snap.status.kind, UpdateStatus::Kind::Failed) << c.what;
    EXPECT_TRUE(snap.status.message.starts_with(c.message)) << c.what << ": " << snap.status.message;
    EXPECT_FALSE(updater->take_pending_if_ready()) << c.what;
    // The notes of the found release stay; a later check that finds nothing
    // newer keeps them and `required`.
    service_.set("GET", kManifestPath, FakeAnswer::json(204, ""));
    updater->check_client_update();
    // The failed download left nothing pending, so the next check runs normally and reaches
    // up_to_date.
    EXPECT_EQ(updater->update_snapshot().status, UpdateStatus::up_to_date()) << c.what;
    EXPECT_EQ(updater->update_snapshot().notes, "Faster installs") << c.what;
  }
}

// Without `local_build`, the http endpoint is refused before any request is sent.
TEST_F(ClientUpdaterTest, plain_http_is_accepted_only_from_a_local_build) {
  service_.set("GET", kManifestPath, FakeAnswer::json(200, manifest()));
  auto s = settings();
  s.local_build = false;
  auto updater = make(s);
  updater->check_client_update();
  EXPECT_EQ(updater->update_snapshot().status,
            UpdateStatus::failed("The configured updater endpoint must use a secure protocol like `https`."));
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(ClientUpdaterTest, a_second_check_returns_at_once_while_one_runs) {
  // The first check's answer is held until the second has come back, so a
  // second that waited for the first would find it done.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The handler blocks the first check's manifest request until `release` is set.
  service_.handle("GET", kManifestPath, [released](const service::testing::RecordedRequest&) {
    // Bounded, so that a fault cannot hang the suite.
    (void)released.wait_for(120s);
    return FakeAnswer::json(204, "");
  });
  auto updater = make(settings());
  auto first = std::async(std::launch::async, [&] { updater->check_client_update(); });
  while (updater->update_snapshot().status.kind != UpdateStatus::Kind::Checking) std::this_thread::sleep_for(1ms);
  updater->check_client_update();
  // Back while the first is still waiting for its answer.
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(updater->update_snapshot().status.kind, UpdateStatus::Kind::Checking);
  release.set_value();
  first.get();
  // Only one manifest request was made: the second check asked nothing.
  EXPECT_EQ(service_.requests_to("GET", kManifestPath).size(), 1u);
}

// Each case gives a failed-update record at start and checks two things. First, whether the status
// says from the start that an update did not start. Second, whether the check then refuses to
// download 0.3.0.
TEST_F(ClientUpdaterTest, a_release_that_did_not_start_a_moment_ago_is_not_downloaded_again) {
  service_.set("GET", kManifestPath, FakeAnswer::json(200, manifest("0.3.0")));
  service_.set("GET", "/dl/client.tar.zst", FakeAnswer::bytes(200, installer_));
  const std::uint64_t now = base::unix_now();
  const std::uint64_t day = 24 * 3600;
  const std::string said =
      "The update to version 0.3.0 did not start (it ended before it had started), so version "
      "0.2.3 was put back. Version 0.3.0 is not installed again for a day; a newer release is.";
  struct Case {
    const char* what;
    FailedUpdate failed;
    bool said;     // the client says from its start that an update did not start
    bool refused;  // and its check does not download the release it found
  };
  for (const Case& c : {
           // A minute ago and a future `failed_at` both hold. Past a day it no longer holds. An
           // older release (0.2.9) is still reported, but 0.3.0 is downloaded. A record whose
           // previous version 0.2.2 is not this client's 0.2.3 is ignored entirely.
           Case{"a minute ago", {"0.3.0", "0.2.3", "it ended before it had started", now - 60}, true, true},
           Case{"the clock was set back", {"0.3.0", "0.2.3", "it ended before it had started", now + 3600}, true, true},
           Case{"a day ago", {"0.3.0", "0.2.3", "it ended before it had started", now - day - 1}, false, false},
           // An older release than the one found did not start: the newer one is offered.
           Case{"an older release", {"0.2.9", "0.2.3", "it ended before it had started", now - 60}, true, false},
           // Written for another client than this one (the record outlived an update).
           Case{"for another client", {"0.3.0", "0.2.2", "it ended before it had started", now - 60}, false, false},
       }) {
    service_.clear_requests();
    auto s = settings();
    s.failed_update = c.failed;
    auto updater = make(s);
    EXPECT_EQ(updater->update_snapshot().status, c.said ? UpdateStatus::did_not_start(c.failed) : UpdateStatus::idle())
        << c.what;
    updater->check_client_update();
    if (c.refused) {
      EXPECT_EQ(updater->update_snapshot().status, UpdateStatus::did_not_start(c.failed)) << c.what;
      EXPECT_EQ(updater->update_snapshot().status.message, said) << c.what;
      EXPECT_EQ(service_.requests_to("GET", "/dl/client.tar.zst").size(), 0u) << c.what;
    } else {
      EXPECT_EQ(updater->update_snapshot().status, UpdateStatus::ready("0.3.0")) << c.what;
    }
    // The manifest is asked once in every case; a refusal only skips the download.
    EXPECT_EQ(service_.requests_to("GET", kManifestPath).size(), 1u) << c.what;
  }
}

// A written record reads back field for field. Empty, truncated, non-object, incomplete,
// negative-time and wrongly typed records read as nothing, and so does a missing file.
TEST(FailedUpdateRecord, reads_back_what_was_written_and_nothing_from_a_damaged_record) {
  platform::testing::TempDir dir;
  const auto file = dir.path() / "failed-update.json";
  FailedUpdate failed{"0.3.0", "0.2.3", "it did not finish starting within 120 s and was ended", 1700000000};
  std::ofstream(file) << failed_update_to_json(failed);
  auto read = read_failed_update(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, "0.3.0");
  EXPECT_EQ(read->previous_version, "0.2.3");
  EXPECT_EQ(read->reason, failed.reason);
  EXPECT_EQ(read->failed_at, 1700000000u);
  for (const char* damaged : {"", "{", "[]", R"({"version":"0.3.0"})",
                              R"({"version":"0.3.0","previous_version":"0.2.3","reason":"r","failed_at":-5})",
                              R"({"version":3,"previous_version":"0.2.3","reason":"r","failed_at":5})"}) {
    std::ofstream(file, std::ios::trunc) << damaged;
    EXPECT_FALSE(read_failed_update(file)) << damaged;
  }
  EXPECT_FALSE(read_failed_update(dir.path() / "missing.json"));
}

TEST(FailedUpdateRecord, a_record_from_the_future_pauses_the_release_for_a_day_from_when_it_is_read) {
  // The failure was recorded with the clock 30 days ahead, then the clock was
  // put right: the release is paused for the day the message names, not 31.
  platform::testing::TempDir dir;
  const auto file = dir.path() / "failed-update.json";
  const std::uint64_t now = 1700000000, day = 24 * 3600;
  std::ofstream(file) << failed_update_to_json({"0.3.0", "0.2.3", "it ended before it had started", now + 30 * day});
  struct Start {
    std::uint64_t at;
    bool holds;
  };
  for (const Start& start : {Start{now, true}, Start{now + day - 1, true}, Start{now + day, false}}) {
    // Read with an explicit start time: a `failed_at` after that time comes back as the read time.
    // The record then holds until one second before a day later, and no longer.
    auto read = read_failed_update(file, start.at);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->failed_at, now) << start.at - now;
    EXPECT_EQ(failed_update_holds(*read, "0.2.3", start.at), start.holds) << start.at - now;
  }
}

}  // namespace
}  // namespace velmarix::updater
