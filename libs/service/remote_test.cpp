#include "service/remote.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "base/blake3.hpp"
#include "publish/build.hpp"
#include "service/endpoints.hpp"
#include "install/install.hpp"
#include "content/store.hpp"
#include "service/testing/api_fixture.hpp"
#include "service/testing/fake_storage.hpp"
#include "service/testing/served_build.hpp"
#include "install/testing/install_fixture.hpp"
#include "content/testing/signing.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::service {
namespace {
namespace fs = std::filesystem;
using namespace testing;
using install::testing::kBuildA;
using install::testing::kBuildB;

struct Remote {
  platform::testing::TempDir tmp;
  FakeService service;
  FakeStorage storage{service, tmp.path() / "storage"};
  ApiClientPtr api = client_for(service, Credentials{Credentials::Token{"t0ken"}});
};

std::vector<std::byte> bytes_of(std::string_view s) {
  auto b = std::as_bytes(std::span(s.data(), s.size()));
  return {b.begin(), b.end()};
}

// A stored chunk in the fake storage, returning its hash.
std::string put_chunk(const fs::path& folder, std::string_view content) {
  auto stored = *content::compress_chunk(std::as_bytes(std::span(content.data(), content.size())));
  std::string hash = base::blake3_hex(content);
  std::ofstream(folder / hash, std::ios::binary)
      .write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
  return hash;
}

TEST(RemoteSource, installs_a_signed_build_straight_from_the_service) {
  Remote r;
  const install::testing::FileMap files = install::testing::files_a();
  content::VerifiedManifest built = install::testing::build_from(r.storage.folder(), kBuildA, files);
  auto text = content::manifest_to_json(built.manifest);
  ASSERT_TRUE(text);
  content::Envelope signed_envelope = content::testing::sign_with_local_key(*text);
  testing::serve_manifest(r.service, kBuildA, signed_envelope);

  auto envelope = get_build_manifest(*r.api, kBuildA);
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
  for (const auto& batch : r.storage.address_batches()) EXPECT_LE(batch.size(), kUrlBatchLimit);
}

TEST(RemoteSource, refused_addresses_are_discarded_and_asked_for_again) {
  Remote r;
  std::string a = put_chunk(r.storage.folder(), "first chunk");
  std::string b = put_chunk(r.storage.folder(), "second chunk");
  RemoteSource source(*r.api, kBuildA);
  std::vector<std::string> order{a, b};
  ASSERT_TRUE(source.prepare(order));
  ASSERT_TRUE(source.fetch(a, 1 << 20));
  EXPECT_EQ(r.storage.address_requests(), 1u);

  r.storage.expire_addresses();
  auto body = source.fetch(b, 1 << 20);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_TRUE(std::ranges::equal(*content::verify_chunk(*body, b, 12), bytes_of("second chunk")));
  ASSERT_EQ(r.storage.address_requests(), 2u);
  EXPECT_EQ(r.storage.address_batches()[1].front(), b);
}

TEST(RemoteSource, failures_end_the_fetch_with_their_own_errors) {
  Remote r;
  std::string a = put_chunk(r.storage.folder(), "chunk");
  {
    RemoteSource source(*r.api, kBuildA);
    r.storage.refuse_next(3);
    auto body = source.fetch(a, 1 << 20);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message(), "network error: the storage keeps refusing the download URL");
    EXPECT_EQ(r.storage.address_requests(), 3u);
  }
  {
    RemoteSource source(*r.api, kBuildA);
    r.storage.omit(a);
    auto body = source.fetch(a, 1 << 20);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message(), "chunk store error: the server gave no URL for chunk " + a);
  }
  {
    RemoteSource source(*r.api, "not/a-build");
    auto body = source.fetch(a, 1 << 20);
    ASSERT_FALSE(body);
  }
}

constexpr const char* kGame = content::testing::kTestGameId.data();

struct Publish : Remote {
  fs::path folder = tmp.path() / "build";
  std::string manifest;

  void declare_answer(const std::string& build_id, const std::vector<std::string>& missing) {
    service.set("POST", std::string("/v1/games/") + kGame + "/builds",
                FakeAnswer::json(200, nlohmann::json{{"build_id", build_id}, {"missing", missing}}.dump()));
  }
};

RemoteSink sink_for(const ApiClient& api, RemoteSinkOptions options = {}) {
  return RemoteSink(api, "beta", "2", Tool{"launcher", "1.4.0", "windows"}, options);
}

TEST(RemoteSource, a_cancelled_install_ends_its_stalled_transfers_and_answers_cancelled) {
  platform::testing::TempDir tmp;
  FakeService service;
  ApiClientOptions patient;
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
    a.stall_after = 10;
    return a;
  });
  const auto build = install::testing::build_from(tmp.path() / "store", kBuildA, install::testing::files_a());

  RemoteSource source(*api, kBuildA);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto options = install::testing::install_options(2);
  options.cancel = cancel;
  std::thread canceller([&] {
    const auto transferring = [&] {
      for (const auto& r : service.requests()) {
        if (r.target.starts_with("/stalled/")) return true;
      }
      return false;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!transferring() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel->store(true);
  });
  auto report = install::install_build(tmp.path() / "game", build, source, options);
  canceller.join();
  ASSERT_FALSE(report);
  EXPECT_TRUE(report.error().is<content::DepotError::Cancelled>()) << report.error().message();
}

TEST(RemoteSink, publishes_a_folder_and_only_the_missing_chunks_arrive) {
  Publish p;
  content::testing::write_all(p.folder / "game.exe", content::testing::random_content(700 << 10, 11));
  content::testing::write_all(p.folder / "data/a.pak", content::testing::text_content(900 << 10, 12));
  content::testing::write_all(p.folder / "data/b.pak", content::testing::text_content(900 << 10, 12));  // same chunks as a.pak
  content::testing::write_all(p.folder / "readme.txt", "line one\nline \"two\"\n");
  publish::BuildInput input;
  input.game_id = kGame;
  input.platform = "windows-x86_64";
  input.version = "1.0.0";
  auto scanned = publish::build_manifest(p.folder, input, {}, nullptr);
  ASSERT_TRUE(scanned) << scanned.error().message();
  const content::Manifest& m = scanned->manifest;
  ASSERT_GE(m.chunks.size(), 3u);

  // The storage already holds the first chunk of the build.
  auto stored_body = [&](std::size_t i) {
    const publish::ChunkOrigin& o = scanned->origins[i];
    std::string content = content::testing::read_all(scanned->files[o.file]).substr(o.offset, m.chunks[i].size);
    return *content::compress_chunk(std::as_bytes(std::span(content.data(), content.size())));
  };
  {
    auto body = stored_body(0);
    std::ofstream(p.storage.folder() / m.chunks[0].hash, std::ios::binary)
        .write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
  }
  std::vector<std::string> missing;
  for (std::size_t i = 1; i < m.chunks.size(); ++i) missing.push_back(m.chunks[i].hash);
  p.declare_answer(m.build_id, missing);
  p.service.set("POST", "/v1/builds/" + m.build_id + "/finalize",
                FakeAnswer::json(200, nlohmann::json{{"build_id", m.build_id}, {"status", "ready"}}.dump()));

  RemoteSink sink = sink_for(*p.api);
  auto to_upload = sink.declare(scanned->manifest_json);
  ASSERT_TRUE(to_upload) << to_upload.error().message();
  EXPECT_EQ(*to_upload, missing);

  // The declaration carries the manifest text as one string, keys in byte order.
  auto declared = p.service.requests_to("POST", std::string("/v1/games/") + kGame + "/builds");
  ASSERT_EQ(declared.size(), 1u);
  nlohmann::json expected_body = {
      {"channel", "beta"},
      {"charter", {{"commitments", {true, true, true, true, true, true, true}}, {"version", "2"}}},
      {"manifest", scanned->manifest_json},
      {"tool", {{"name", "launcher"}, {"os", "windows"}, {"version", "1.4.0"}}}};
  EXPECT_EQ(declared[0].body, expected_body.dump());

  std::vector<std::thread> workers;
  std::atomic<int> failures = 0;
  for (std::size_t w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      for (std::size_t i = 1 + w; i < m.chunks.size(); i += 3) {
        if (!sink.upload(m.chunks[i].hash, stored_body(i))) ++failures;
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto arrived = p.storage.uploaded();
  EXPECT_EQ(std::multiset<std::string>(arrived.begin(), arrived.end()),
            std::multiset<std::string>(missing.begin(), missing.end()));

  auto finalized = sink.finalize();
  ASSERT_TRUE(finalized) << finalized.error().message();
  EXPECT_EQ(finalized->status, "ready");
  EXPECT_EQ(finalized->build_id, m.build_id);
  EXPECT_EQ(finalized->manifest_id, content::compute_manifest_id(scanned->manifest_json));
}

TEST(RemoteSink, nothing_moves_before_a_declaration_for_this_build) {
  Publish p;
  RemoteSink sink = sink_for(*p.api);
  auto early = sink.upload(std::string(64, 'a'), bytes_of("x"));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "chunk store error: the build was not declared");
  EXPECT_EQ(p.service.request_count(), 0u);

  auto text = content::manifest_to_json(install::testing::build_from(p.tmp.path() / "store", kBuildA, install::testing::files_a()).manifest);
  ASSERT_TRUE(text);
  p.declare_answer(kBuildB, {});
  auto declared = sink.declare(*text);
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error().message(), "chunk store error: the server answered for another build");
  EXPECT_FALSE(sink.declared_build());
  EXPECT_FALSE(sink.finalize());

  auto bad = sink.declare("{\"format\":1}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), content::DepotError::Kind::InvalidManifest);
}

TEST(RemoteSink, uploads_count_only_what_the_storage_holds) {
  Publish p;
  auto text = content::manifest_to_json(install::testing::build_from(p.tmp.path() / "store", kBuildA, install::testing::files_a()).manifest);
  ASSERT_TRUE(text);
  std::string kept = put_chunk(p.storage.folder(), "already there");
  std::string left_out = std::string(64, 'e');
  std::string refused = std::string(64, 'f');
  p.declare_answer(kBuildA, {kept, left_out, refused});
  p.storage.omit(left_out);
  RemoteSink sink = sink_for(*p.api);
  ASSERT_TRUE(sink.declare(*text));

  // 409: the storage already has it.
  EXPECT_TRUE(sink.upload(kept, bytes_of("body")));
  // An address the service did not give means the chunk was never sent.
  auto missing = sink.upload(left_out, bytes_of("body"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "chunk store error: the server gave no URL for chunk " + left_out);
  // Three refusals in one call.
  p.storage.refuse_next(3);
  auto refusals = sink.upload(refused, bytes_of("body"));
  ASSERT_FALSE(refusals);
  EXPECT_EQ(refusals.error().message(), "network error: the storage keeps refusing the upload URL");
  EXPECT_TRUE(p.storage.uploaded().empty());
}

TEST(RemoteSink, finalize_polls_while_the_service_is_processing) {
  Publish p;
  auto text = content::manifest_to_json(install::testing::build_from(p.tmp.path() / "store", kBuildA, install::testing::files_a()).manifest);
  ASSERT_TRUE(text);
  p.declare_answer(kBuildA, {});
  const std::string finalize = std::string("/v1/builds/") + kBuildA + "/finalize";
  const std::string status = std::string("/v1/builds/") + kBuildA;
  auto answer = [](const char* state, const char* manifest_id = nullptr) {
    nlohmann::json j = {{"build_id", kBuildA}, {"status", state}};
    if (manifest_id) j["manifest_id"] = manifest_id;
    return FakeAnswer::json(200, j.dump());
  };

  RemoteSink sink = sink_for(*p.api, RemoteSinkOptions{std::chrono::milliseconds(5), 3});
  ASSERT_TRUE(sink.declare(*text));
  p.service.push("POST", finalize, answer("processing"));
  p.service.push("GET", status, answer("ready", "from-service"));
  auto done = sink.finalize();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, "ready");
  EXPECT_EQ(done->manifest_id, "from-service");
  EXPECT_EQ(p.service.requests_to("GET", status).size(), 1u);

  p.service.set("POST", finalize, answer("processing"));
  p.service.set("GET", status, answer("processing"));
  auto waiting = sink.finalize();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->status, "processing");
  EXPECT_EQ(waiting->manifest_id, content::compute_manifest_id(*text));
  EXPECT_EQ(p.service.requests_to("GET", status).size(), 1u + 3u);
}

}  // namespace
}  // namespace velmarix::service
