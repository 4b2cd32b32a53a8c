// RemoteSink, the publish sink of the service, against the fake service and
// storage: what a publication sends and how it ends.

#include "service/remote.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "content/store.hpp"
#include "content/testing/test_build.hpp"
#include "publish/build.hpp"
#include "service/testing/remote_stack.hpp"

namespace velmarix::publish {
namespace {
namespace fs = std::filesystem;
using service::ApiClient;
using service::RemoteSink;
using service::RemoteSinkOptions;
using service::Tool;
using service::testing::bytes_of;
using service::testing::FakeAnswer;
using service::testing::put_chunk;
using service::testing::RemoteStack;

// Build A is what the tests declare; build B is the answer used when a declaration must be refused
// as belonging to another build.
constexpr const char* kBuildA = "a1a1a1a1-0000-4000-8000-000000000001";
constexpr const char* kBuildB = "b2b2b2b2-0000-4000-8000-000000000002";

// The manifest text of a small build of `build_id`, its chunks in `store`.
std::optional<std::string> manifest_text(const fs::path& store, const char* build_id) {
  content::testing::TestBuild build(store, build_id);
  build.file("bin/game.exe", content::testing::random_content(5000, 1))
      .file("data/level1.pak", content::testing::text_content(9000, 2))
      .mutable_file("config/settings.ini", "volume=3\n");
  auto text = content::manifest_to_json(build.finish().manifest);
  if (!text) return std::nullopt;
  return *text;
}

constexpr const char* kSinkGame = content::testing::kTestGameId.data();

struct SinkFixture : RemoteStack {
  fs::path folder = tmp.path() / "build";
  std::string manifest;

  // Replaces the declare route with a fixed answer, so the test chooses the build id and missing
  // list whatever manifest is sent.
  void declare_answer(const std::string& build_id, const std::vector<std::string>& missing) {
    service.set("POST", std::string("/v1/games/") + kSinkGame + "/builds",
                FakeAnswer::json(200, nlohmann::json{{"build_id", build_id}, {"missing", missing}}.dump()));
  }
};

RemoteSink sink_for(const ApiClient& api, RemoteSinkOptions options = {}) {
  // The channel, charter version and tool given here reappear in the declaration body checked
  // below.
  return RemoteSink(api, "beta", "2", Tool{"launcher", "1.4.0", "windows"}, options);
}

TEST(RemoteSink, publishes_a_folder_and_only_the_missing_chunks_arrive) {
  SinkFixture p;
  // 700 << 10 is 716,800 bytes, well above the 256 KiB whole-file size, so the larger files split
  // into several chunks.
  content::testing::write_all(p.folder / "game.exe", content::testing::random_content(700 << 10, 11));
  content::testing::write_all(p.folder / "data/a.pak", content::testing::text_content(900 << 10, 12));
  content::testing::write_all(p.folder / "data/b.pak",
                              content::testing::text_content(900 << 10, 12));  // same chunks as a.pak
  content::testing::write_all(p.folder / "readme.txt", "line one\nline \"two\"\n");
  publish::BuildInput input;
  input.game_id = kSinkGame;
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
    // Writing straight into the storage folder makes chunk 0 held without any upload.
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
  auto declared = p.service.requests_to("POST", std::string("/v1/games/") + kSinkGame + "/builds");
  ASSERT_EQ(declared.size(), 1u);
  // The commitments list holds seven true values; nlohmann's default object keeps keys sorted, so
  // dump() yields the byte order the sink must send.
  nlohmann::json expected_body = {{"channel", "beta"},
                                  {"charter",
                                   {{"commitments", {true, true, true, true, true, true, true}}, {"version", "2"}}},
                                  {"manifest", scanned->manifest_json},
                                  {"tool", {{"name", "launcher"}, {"os", "windows"}, {"version", "1.4.0"}}}};
  EXPECT_EQ(declared[0].body, expected_body.dump());

  std::vector<std::thread> workers;
  std::atomic<int> failures = 0;
  // Three threads share one sink, each taking every third missing chunk from index 1, 2 or 3, so
  // uploads run concurrently after a single declaration.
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
  // Compared as multisets because arrival order across threads is not fixed.
  EXPECT_EQ(std::multiset<std::string>(arrived.begin(), arrived.end()),
            std::multiset<std::string>(missing.begin(), missing.end()));

  auto finalized = sink.finalize();
  ASSERT_TRUE(finalized) << finalized.error().message();
  EXPECT_EQ(finalized->status, "ready");
  EXPECT_EQ(finalized->build_id, m.build_id);
  // The manifest id equals one computed from the declared text, though the finalize answer here
  // carries none.
  EXPECT_EQ(finalized->manifest_id, content::compute_manifest_id(scanned->manifest_json));
}

TEST(RemoteSink, nothing_moves_before_a_declaration_for_this_build) {
  SinkFixture p;
  RemoteSink sink = sink_for(*p.api);
  // Before any declaration, upload fails without the service receiving a single request.
  auto early = sink.upload(std::string(64, 'a'), bytes_of("x"));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "chunk store error: the build was not declared");
  EXPECT_EQ(p.service.request_count(), 0u);

  auto text = manifest_text(p.tmp.path() / "store", kBuildA);
  ASSERT_TRUE(text);
  // The service answers build B to a manifest of build A; the sink refuses it and stays
  // undeclared, so finalize fails too.
  p.declare_answer(kBuildB, {});
  auto declared = sink.declare(*text);
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error().message(), "chunk store error: the server answered for another build");
  EXPECT_FALSE(sink.declared_build());
  EXPECT_FALSE(sink.finalize());

  // A JSON text that is not a whole manifest is refused as InvalidManifest.
  auto bad = sink.declare("{\"format\":1}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), content::DepotError::Kind::InvalidManifest);
}

TEST(RemoteSink, uploads_count_only_what_the_storage_holds) {
  SinkFixture p;
  auto text = manifest_text(p.tmp.path() / "store", kBuildA);
  ASSERT_TRUE(text);
  // kept is already in storage, left_out is declared missing but gets no upload address, and
  // refused meets refusals from the storage.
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
  // No body reached storage: kept was already there and still counted as a success, while the
  // other two failed.
  EXPECT_TRUE(p.storage.uploaded().empty());
}

TEST(RemoteSink, finalize_polls_while_the_service_is_processing) {
  SinkFixture p;
  auto text = manifest_text(p.tmp.path() / "store", kBuildA);
  ASSERT_TRUE(text);
  p.declare_answer(kBuildA, {});
  const std::string finalize = std::string("/v1/builds/") + kBuildA + "/finalize";
  const std::string status = std::string("/v1/builds/") + kBuildA;
  auto answer = [](const char* state, const char* manifest_id = nullptr) {
    nlohmann::json j = {{"build_id", kBuildA}, {"status", state}};
    if (manifest_id) j["manifest_id"] = manifest_id;
    return FakeAnswer::json(200, j.dump());
  };

  // With 5 ms and 3 as options, the second finalize below makes exactly 3 status polls before
  // returning.
  RemoteSink sink = sink_for(*p.api, RemoteSinkOptions{std::chrono::milliseconds(5), 3});
  ASSERT_TRUE(sink.declare(*text));
  // push queues a single answer, so the first finalize sees processing and one poll then sees
  // ready with the service's manifest id.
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
  // Still processing after the polls is returned as a success with status processing, and the
  // manifest id is computed from the declared text.
  EXPECT_EQ(waiting->manifest_id, content::compute_manifest_id(*text));
  // One poll from the first finalize plus 3 from this one.
  EXPECT_EQ(p.service.requests_to("GET", status).size(), 1u + 3u);
}

}  // namespace
}  // namespace velmarix::publish
