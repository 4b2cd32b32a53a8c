/*
 * Turns each service call into a method, a path built from checked segments and an optional JSON
 * body, then hands it to the request routine together with the answer type to decode. Each id,
 * slug, channel or platform goes through path_piece first, and its error returns before anything
 * is sent. The two chunk URL calls share one helper. The install calls pass the caller's cancel
 * flag and an answer limit on.
 */
#include "service/endpoints.hpp"

#include "base/json_value.hpp"
#include "base/percent_encoding.hpp"

namespace velmarix::service {
namespace {

// Wraps the hashes as {"hashes":[...]} in the given order. An empty span still sends the key, with
// an empty array.
nlohmann::json hash_list(std::span<const std::string> hashes) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& h : hashes) list.push_back(h);
  return nlohmann::json{{"hashes", std::move(list)}};
}

// Shared by upload_urls and download_urls: kind is the final path segment, and only the download
// call passes a cancel flag.
content::Result<SignedUrls> signed_urls(const ApiClient& client, std::string_view build_id, std::string_view kind,
                                        std::span<const std::string> hashes,
                                        const std::atomic<bool>* cancel = nullptr) {
  auto id = path_piece(build_id, "build id");
  if (!id) return std::unexpected(id.error());
  return request<SignedUrls>(client, "POST", "/v1/builds/" + *id + "/chunks/" + std::string(kind), hash_list(hashes),
                             kAnswerLimit, cancel);
}

}  // namespace

content::Result<std::string> path_piece(std::string_view value, std::string_view what) {
  // Dot segments are collapsed by the HTTP client, so they would climb out
  // of the path they were put in.
  if (value.empty() || value == "." || value == "..") {
    return std::unexpected(content::DepotError::Other{"refusing a request with an unusable " + std::string(what)});
  }
  // Percent-encodes the rest, so slashes, ? and # stay inside the one segment: "a/../../me?x#y"
  // goes out as "a%2F..%2F..%2Fme%3Fx%23y".
  return base::percent_encode(value);
}

content::Result<Me> get_me(const ApiClient& client) { return request<Me>(client, "GET", "/v1/me", std::nullopt); }

content::Result<Meta> get_meta(const ApiClient& client) {
  // The environment decides which sign-in the window offers: it is asked
  // for before anyone signs in, also where no token can be read.
  auto text =
      request_text(client, "GET", "/v1/meta", std::nullopt, kAnswerLimit, nullptr, std::nullopt, TokenNeed::optional);
  if (!text) return std::unexpected(text.error());
  // The answer is fetched as raw text so that the token need can be passed as optional, then
  // decoded into Meta here. A failed fetch returns its error unchanged.
  return decode_answer<Meta>(*text);
}

content::Result<ChannelBuild> get_channel_build(const ApiClient& client, std::string_view game_id,
                                                std::string_view channel, std::string_view platform,
                                                const std::atomic<bool>* cancel) {
  auto game = path_piece(game_id, "game id");
  if (!game) return std::unexpected(game.error());
  auto chan = path_piece(channel, "channel");
  if (!chan) return std::unexpected(chan.error());
  auto plat = path_piece(platform, "platform");
  if (!plat) return std::unexpected(plat.error());
  // The platform goes into the query string rather than the path, but it passes the same check and
  // encoding.
  return request<ChannelBuild>(client, "GET", "/v1/games/" + *game + "/channels/" + *chan + "/build?platform=" + *plat,
                               std::nullopt, kAnswerLimit, cancel);
}

content::Result<content::Envelope> get_build_manifest(const ApiClient& client, std::string_view build_id,
                                                      const std::atomic<bool>* cancel) {
  auto id = path_piece(build_id, "build id");
  if (!id) return std::unexpected(id.error());
  // The manifest call alone uses kManifestAnswerLimit instead of kAnswerLimit, because the
  // envelope carries the escaped manifest text.
  return request<content::Envelope>(client, "GET", "/v1/builds/" + *id + "/manifest", std::nullopt,
                                    kManifestAnswerLimit, cancel);
}

content::Result<PublishGame> get_publish_game(const ApiClient& client, std::string_view slug) {
  auto s = path_piece(slug, "slug");
  if (!s) return std::unexpected(s.error());
  return request<PublishGame>(client, "GET", "/v1/publish/games/" + *s, std::nullopt);
}

content::Result<Promotion> promote_build(const ApiClient& client, std::string_view build_id, std::string_view channel) {
  auto id = path_piece(build_id, "build id");
  if (!id) return std::unexpected(id.error());
  // The channel travels in the body as {"channel":...} rather than in the path, so it does not go
  // through path_piece.
  return request<Promotion>(client, "POST", "/v1/builds/" + *id + "/promote", nlohmann::json{{"channel", channel}});
}

content::Result<SignedUrls> upload_urls(const ApiClient& client, std::string_view build_id,
                                        std::span<const std::string> hashes) {
  return signed_urls(client, build_id, "upload-urls", hashes);
}

content::Result<SignedUrls> download_urls(const ApiClient& client, std::string_view build_id,
                                          std::span<const std::string> hashes, const std::atomic<bool>* cancel) {
  return signed_urls(client, build_id, "download-urls", hashes, cancel);
}

content::Result<Declared> declare_build(const ApiClient& client, std::string_view game_id, const nlohmann::json& body) {
  auto game = path_piece(game_id, "game id");
  if (!game) return std::unexpected(game.error());
  // The caller's body is sent as given; only the game id is checked.
  return request<Declared>(client, "POST", "/v1/games/" + *game + "/builds", body);
}

content::Result<BuildStatus> finalize_build(const ApiClient& client, std::string_view build_id) {
  auto id = path_piece(build_id, "build id");
  if (!id) return std::unexpected(id.error());
  // Sends an empty JSON object, so the request is a POST with "{}" rather than one with no body.
  return request<BuildStatus>(client, "POST", "/v1/builds/" + *id + "/finalize", nlohmann::json::object());
}

content::Result<BuildStatus> get_build_status(const ApiClient& client, std::string_view build_id) {
  auto id = path_piece(build_id, "build id");
  if (!id) return std::unexpected(id.error());
  return request<BuildStatus>(client, "GET", "/v1/builds/" + *id, std::nullopt);
}

}  // namespace velmarix::service
