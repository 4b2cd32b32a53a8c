/*
 * Implements ServiceBackend over an ApiClient shared with the rest of the client. latest_manifest
 * chains three steps (channel build, its signed manifest, verification against the built-in keys)
 * and returns the first error unchanged. chunk_source hands out a RemoteSource wrapped so that it
 * also holds the ApiClientPtr. heartbeat posts to a play session and maps the answer to an
 * outcome.
 */
#include "downloads/service_backend.hpp"

#include <string>

#include "service/endpoints.hpp"
#include "service/remote.hpp"
#include "service/tokens.hpp"
#include "base/uuid.hpp"

namespace velmarix::downloads {
namespace {

// Keeps the ApiClient alive for as long as the install holds the source.
class OwningRemoteSource final : public content::ChunkSource {
 public:
  OwningRemoteSource(service::ApiClientPtr api, std::string build_id, service::StorageGetOptions options)
      : api_(std::move(api)), remote_(*api_, std::move(build_id), std::move(options)) {}

  // Each override forwards to the wrapped RemoteSource unchanged.
  content::Status prepare(std::span<const std::string> hashes) override { return remote_.prepare(hashes); }
  content::Result<std::vector<std::byte>> fetch(std::string_view hash, std::uint64_t max_stored_size) override {
    return remote_.fetch(hash, max_stored_size);
  }
  void watch_cancel(std::shared_ptr<const std::atomic<bool>> cancel) override {
    remote_.watch_cancel(std::move(cancel));
  }

 private:
  // Declared before remote_ so it is constructed first, since remote_ is built from *api_, and
  // destroyed after remote_; swapping the two would hand remote_ an empty pointer.
  const service::ApiClientPtr api_;
  service::RemoteSource remote_;
};

}  // namespace

content::Result<std::vector<content::TrustedKey>> ServiceBackend::trusted_keys() { return content::trusted_keys(); }

content::Result<content::VerifiedManifest> ServiceBackend::latest_manifest(std::string_view game_id,
                                                                           std::string_view channel,
                                                                           const std::atomic<bool>* cancel) {
  // The build_id from the channel answer selects the manifest, and cancel goes to both requests.
  auto build = service::get_channel_build(*api_, game_id, channel, kClientPlatform, cancel);
  if (!build) return std::unexpected(build.error());
  auto envelope = service::get_build_manifest(*api_, build->build_id, cancel);
  if (!envelope) return std::unexpected(envelope.error());
  auto keys = content::trusted_keys();
  if (!keys) return std::unexpected(keys.error());
  // Passing game_id and the channel's build_id makes verification also refuse a validly signed
  // manifest of another game or build.
  return content::verify_manifest_for(*envelope, *keys, game_id, build->build_id);
}

std::unique_ptr<content::ChunkSource> ServiceBackend::chunk_source(const content::Manifest& manifest,
                                                                   NetworkWaitWatcher on_network_wait) {
  // The source shares api_, so the client stays alive as long as the install holds the source,
  // even past this backend.
  return std::make_unique<OwningRemoteSource>(api_, manifest.build_id,
                                              service::StorageGetOptions{.stall = storage_stall_,
                                                                         .on_network_wait =
                                                                             std::move(on_network_wait)});
}

HeartbeatOutcome ServiceBackend::heartbeat(std::string_view session_id) {
  if (!service::is_signed_in(*api_)) return HeartbeatOutcome::Failed;
  // session_id is pasted into the request path, so anything that is not a UUID, such as
  // "../../v1/me", is refused before any request is sent.
  if (!base::is_uuid_text(session_id)) return HeartbeatOutcome::Failed;
  const std::string path = "/v1/play-sessions/" + std::string(session_id) + "/heartbeat";
  // Posts with no body.
  auto answer = service::request_json(*api_, "POST", path, std::nullopt);
  if (answer) return HeartbeatOutcome::Sent;
  // Only a Server error with status 404 gives UnknownSession; other statuses, transport errors and
  // bodies that cannot be read as JSON give Failed.
  if (const auto* server = answer.error().get_if<content::DepotError::Server>(); server && server->status == 404) {
    return HeartbeatOutcome::UnknownSession;
  }
  return HeartbeatOutcome::Failed;
}

}  // namespace velmarix::downloads
