// An install from the service: RemoteSource feeding install_build over
// loopback, as ServiceBackend runs it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "content/manifest.hpp"
#include "content/testing/signing.hpp"
#include "install/install.hpp"
#include "install/testing/install_fixture.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/endpoints.hpp"
#include "service/remote.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/testing/remote_stack.hpp"
#include "service/testing/served_build.hpp"

namespace velmarix::downloads {
namespace {
using install::testing::kBuildA;
using service::ApiClientOptions;
using service::ApiClientPtr;
using service::Credentials;
using service::RemoteSource;
using service::testing::client_for;
using service::testing::FakeAnswer;
using service::testing::FakeService;
using service::testing::RecordedRequest;
using service::testing::RemoteStack;

// Builds files_a into the stack's storage, signs its manifest with the local key and serves it,
// then takes the same path a client does: fetch the envelope, check it against
// content::trusted_keys(), and install through a RemoteSource with install_options(8), expecting
// the installed files to equal the built ones.
TEST(RemoteInstall, installs_a_signed_build_straight_from_the_service) {
  RemoteStack r;
  const install::testing::FileMap files = install::testing::files_a();
  content::VerifiedManifest built = install::testing::build_from(r.storage.folder(), kBuildA, files);
  auto text = content::manifest_to_json(built.manifest);
  ASSERT_TRUE(text);
  // verify_envelope below checks this signature against content::trusted_keys(), so the test only
  // passes if those keys accept the local key's signature.
  content::Envelope signed_envelope = content::testing::sign_with_local_key(*text);
  service::testing::serve_manifest(r.service, kBuildA, signed_envelope);

  auto envelope = service::get_build_manifest(*r.api, kBuildA);
  ASSERT_TRUE(envelope) << envelope.error().message();
  auto keys = content::trusted_keys();
  ASSERT_TRUE(keys);
  auto verified = content::verify_envelope(*envelope, *keys);
  ASSERT_TRUE(verified) << verified.error().message();

  RemoteSource source(*r.api, kBuildA);
  platform::testing::TempDir games;
  auto report = install::install_build(games.path() / "game", *verified, source, install::testing::install_options(8));
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(install::testing::game_files(games.path() / "game"), files);
  // Every address came from the one batch the announced order allows.
  EXPECT_EQ(r.storage.address_requests(), 1u);
  // Any batch recorded by storage must stay within kUrlBatchLimit hashes.
  for (const auto& batch : r.storage.address_batches()) EXPECT_LE(batch.size(), service::kUrlBatchLimit);
}

TEST(RemoteInstall, a_cancelled_install_ends_its_stalled_transfers_and_answers_cancelled) {
  platform::testing::TempDir tmp;
  FakeService service;
  ApiClientOptions patient;
  // A 20-second request time out keeps the client from ending the stalled bodies on its own before
  // the cancel, so the only way the install can end early is the cancel.
  patient.timeouts.request = std::chrono::milliseconds(20'000);
  ApiClientPtr api = client_for(service, Credentials{Credentials::Token{"t0ken"}}, patient);
  // Every address leads to a body that stops after its first bytes.
  service.handle("POST", "/v1/builds/", [&](const RecordedRequest& request) {
    nlohmann::json urls = nlohmann::json::object();
    const auto body = nlohmann::json::parse(request.body);
    for (const auto& h : body["hashes"]) {
      urls[h.get<std::string>()] = service.base_url() + "/stalled/" + h.get<std::string>();
    }
    return FakeAnswer::json(200, nlohmann::json{{"urls", urls}}.dump());
  });
  service.handle("GET", "/stalled/", [](const RecordedRequest&) {
    FakeAnswer a = FakeAnswer::bytes(200, std::string(1000, 'z'));
    // Of the 1000 'z' bytes, only the first ten come before the body stalls.
    a.stall_after = 10;
    return a;
  });
  const auto build = install::testing::build_from(tmp.path() / "store", kBuildA, install::testing::files_a());

  RemoteSource source(*api, kBuildA);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto options = install::testing::install_options(2);
  options.cancel = cancel;
  // Polls every 10 ms until a /stalled/ transfer has been requested, or 120 s pass, then waits 100
  // ms more so transfers are in flight before setting the flag.
  std::thread canceller([&] {
    const auto transferring = [&] {
      for (const auto& r : service.requests()) {
        if (r.target.starts_with("/stalled/")) return true;
      }
      return false;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!transferring() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel->store(true);
  });
  auto report = install::install_build(tmp.path() / "game", build, source, options);
  // Joined before the checks so the thread, which holds service and cancel by reference, has
  // finished and the flag is surely set.
  canceller.join();
  ASSERT_FALSE(report);
  // A Cancelled error, not a time out, shows the install ended the stalled transfers on the cancel
  // instead of waiting out the 20-second request time out.
  EXPECT_TRUE(report.error().is<content::DepotError::Cancelled>()) << report.error().message();
}

}  // namespace
}  // namespace velmarix::downloads
