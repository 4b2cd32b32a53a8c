/*
 * Runs each endpoint call against a fake service and checks the exact method, target, bearer
 * header and body it sends. It also checks that path values cannot leave their segment, and that
 * the manifest answer is read as an envelope whose size is bounded. Each case builds its own
 * service and client, so the request list seen afterwards holds only that case's traffic.
 */
#include "service/endpoints.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "service/testing/api_fixture.hpp"
#include "service/tokens.hpp"

namespace velmarix::service {
namespace {

using testing::FakeAnswer;
using testing::FakeService;

const std::string kEndpointGame = "0b0c7a52-4c3e-4a8c-9d52-6f1f3f0e2a11";
const std::string kBuild = "7d6c5b4a-3f2e-4d1c-8b0a-192837465564";

TEST(Endpoints, each_call_uses_its_method_path_and_body) {
  struct Case {
    std::string method;
    std::string target;
    std::string answer;
    std::function<bool(const ApiClient&)> call;
    std::optional<std::string> body;  // none: no body at all
  };
  // hashes fills the download case's body, and none shows that an empty list still sends
  // {"hashes":[]}.
  const std::vector<std::string> hashes = {"aa", "bb"};
  const std::vector<std::string> none;
  // One row per call. The answer is JSON that the call's type must decode for the call to succeed,
  // and a row with a body expects it byte for byte, key order included.
  const Case cases[] =
      {
          {"GET", "/v1/me", R"({"id":"u"})", [](auto& c) { return get_me(c).has_value(); }, std::nullopt},
          {"GET", "/v1/meta", R"({"env":"local"})", [](auto& c) { return get_meta(c).has_value(); }, std::nullopt},
          {"GET", "/v1/games/" + kEndpointGame + "/channels/beta/build?platform=windows-x86_64",
           R"({"build_id":"b","version":"1"})",
           [](auto& c) { return get_channel_build(c, kEndpointGame, "beta", "windows-x86_64").has_value(); },
           std::nullopt},
          {"GET", "/v1/publish/games/my-game", R"({"id":"g","slug":"my-game"})",
           [](auto& c) { return get_publish_game(c, "my-game").has_value(); }, std::nullopt},
          {"POST", "/v1/builds/" + kBuild + "/promote", R"({"channel":"beta","build_id":"b"})",
           [](auto& c) { return promote_build(c, kBuild, "beta").has_value(); }, R"({"channel":"beta"})"},
          {"POST", "/v1/builds/" + kBuild + "/chunks/upload-urls", R"({"urls":{}})",
           [&](auto& c) { return upload_urls(c, kBuild, none).has_value(); }, R"({"hashes":[]})"},
          {"POST", "/v1/builds/" + kBuild + "/chunks/download-urls", R"({"urls":{"aa":"https://s/aa"}})",
           [&](auto& c) { return download_urls(c, kBuild, hashes).has_value(); }, R"({"hashes":["aa","bb"]})"},
          {"POST", "/v1/games/" + kEndpointGame + "/builds", R"({"build_id":"b"})",
           [](auto& c) {
    return declare_build(c, kEndpointGame, nlohmann::json{{"manifest", "m"}}).has_value();
           },
           R"({"manifest":"m"})"},
          {"POST", "/v1/builds/" + kBuild + "/finalize", R"({"build_id":"b","status":"ready"})",
           [](auto& c) { return finalize_build(c, kBuild).has_value(); }, "{}"},
          {"GET", "/v1/builds/" + kBuild, R"({"build_id":"b","status":"processing"})",
           [](auto& c) { return get_build_status(c, kBuild).has_value(); }, std::nullopt},
          {"POST", "/v1/auth/client/revoke", "{}", [](auto& c) { return revoke_session(c).has_value(); }, "{}"},
  };
  for (const auto& c : cases) {
    FakeService service;
    service.set(c.method, c.target, FakeAnswer::json(200, c.answer));
    auto client = testing::client_for(service, {Credentials::Token{"tok"}});
    EXPECT_TRUE(c.call(*client)) << c.target;
    auto seen = service.requests();
    // Exactly one request per call: a 200 answer leads to no retry or refresh.
    ASSERT_EQ(seen.size(), 1u) << c.target;
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].target, c.target);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
    // A call with a body must also label it as JSON. A call without one must send neither a body
    // nor a Content-Type header.
    if (c.body) {
      EXPECT_EQ(seen[0].body, *c.body) << c.target;
      EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(seen[0].body, "");
      EXPECT_FALSE(seen[0].header("Content-Type"));
    }
  }
}

TEST(Endpoints, path_pieces_cannot_reach_another_endpoint) {
  FakeService service;
  auto client = testing::client_for(service, {Credentials::Token{"tok"}});
  // The answer is registered only at the encoded target, so the call succeeds only if the slashes,
  // ? and # were percent-encoded into one segment.
  service.set("GET", "/v1/publish/games/a%2F..%2F..%2Fme%3Fx%23y", FakeAnswer::json(200, R"({"id":"g","slug":"s"})"));
  ASSERT_TRUE(get_publish_game(*client, "a/../../me?x#y"));
  // Empty, "." and ".." are refused before sending, and the message names the argument.
  for (std::string bad : {"", ".", ".."}) {
    auto r = get_build_status(*client, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "refusing a request with an unusable build id");
  }
  auto channel = get_channel_build(*client, kEndpointGame, "..", "windows-x86_64");
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error().message(), "refusing a request with an unusable channel");
  // Only the encoded publish request reached the service; the refused ones were never sent.
  EXPECT_EQ(service.request_count(), 1u);
}

TEST(Endpoints, the_manifest_answer_is_an_envelope_with_a_bounded_size) {
  FakeService service;
  auto client = testing::client_for(service);
  const std::string path = "/v1/builds/" + kBuild + "/manifest";
  service.set("GET", path,
              FakeAnswer::json(200, R"({"key_id":"prod-1","manifest":"{\"format\":1}","signature":"c2ln","x":0})"));
  auto envelope = get_build_manifest(*client, kBuild);
  ASSERT_TRUE(envelope) << envelope.error().message();
  EXPECT_EQ(*envelope, (content::Envelope{R"({"format":1})", "c2ln", "prod-1"}));

  service.set("GET", path, FakeAnswer::json(200, R"({"manifest":"m","signature":"s"})"));
  auto missing = get_build_manifest(*client, kBuild);
  ASSERT_FALSE(missing);
  // A missing key_id fails the decode, and only the start of the message is checked.
  EXPECT_TRUE(missing.error().message().starts_with("unexpected answer from the server: missing field `key_id`"));

  // A manifest over 8 MiB cannot be read anyway, however it is escaped.
  FakeAnswer huge = FakeAnswer::json(200, "");
  // Only the announced length is over the limit and the body itself is empty, so the size alone is
  // enough to refuse the answer.
  huge.announced_length = kManifestAnswerLimit + 1;
  service.set("GET", path, huge);
  auto big = get_build_manifest(*client, kBuild);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "unexpected answer from the server: the answer is larger than allowed");
}

}  // namespace
}  // namespace velmarix::service
