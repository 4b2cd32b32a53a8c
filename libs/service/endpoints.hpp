#pragma once
// The service's JSON endpoints, each with its typed answer. Every call runs
// through the request routine of ApiClient (bearer token, the one forced
// refresh after a 401, the service's error body).
//
// Ids, slugs, channels and platform names are placed into the request path
// percent-encoded, and empty or dot-only values are refused, so that no
// value can move a request (and its bearer token) to another endpoint. The
// values the service uses (UUIDs, lowercase slugs, "beta", "windows-x86_64")
// pass unchanged.

#include <span>
#include <string>
#include <string_view>

#include "service/account.hpp"
#include "service/api_client.hpp"
#include "service/build_records.hpp"
#include "content/manifest.hpp"

namespace velmarix::service {

// The manifest answer is an envelope that embeds the manifest text as one
// JSON string. The manifest reader refuses texts over 8 MiB, and escaping
// turns one byte into at most six ("\u00XX"); the rest of the envelope (the
// signature, the key id, further keys) gets 64 KiB.
inline constexpr std::uint64_t kManifestAnswerLimit = 6 * (8ull << 20) + (64ull << 10);

// `value` as one path segment, or an error naming `what` when it is empty,
// "." or "..".
content::Result<std::string> path_piece(std::string_view value, std::string_view what);

content::Result<Me> get_me(const ApiClient& client);
content::Result<Meta> get_meta(const ApiClient& client);
// The requests an install job makes take the job's cancel flag (see
// request_text), so that a stalled one does not outlast the job's cancel.
content::Result<ChannelBuild> get_channel_build(const ApiClient& client, std::string_view game_id,
                                                std::string_view channel, std::string_view platform,
                                                const std::atomic<bool>* cancel = nullptr);
content::Result<content::Envelope> get_build_manifest(const ApiClient& client, std::string_view build_id,
                                                      const std::atomic<bool>* cancel = nullptr);
content::Result<PublishGame> get_publish_game(const ApiClient& client, std::string_view slug);
content::Result<Promotion> promote_build(const ApiClient& client, std::string_view build_id, std::string_view channel);
content::Result<SignedUrls> upload_urls(const ApiClient& client, std::string_view build_id,
                                        std::span<const std::string> hashes);
content::Result<SignedUrls> download_urls(const ApiClient& client, std::string_view build_id,
                                          std::span<const std::string> hashes,
                                          const std::atomic<bool>* cancel = nullptr);
// Declares a build of a game; the body is the publisher's.
content::Result<Declared> declare_build(const ApiClient& client, std::string_view game_id, const nlohmann::json& body);
// Closes a declared build; the service answers with its state.
content::Result<BuildStatus> finalize_build(const ApiClient& client, std::string_view build_id);
// The state of a build, polled while it is "processing".
content::Result<BuildStatus> get_build_status(const ApiClient& client, std::string_view build_id);

}  // namespace velmarix::service
