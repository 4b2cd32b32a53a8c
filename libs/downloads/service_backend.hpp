#pragma once
// ServiceBackend: the Backend of the client, over the service's ApiClient
// (shared with the rest of the client). It keeps no state and no lock of its
// own; the ApiClient serialises its token work, so any number of threads may
// call it at once.

#include <chrono>
#include <memory>

#include "downloads/backend.hpp"
#include "service/api_client.hpp"
#include "service/storage.hpp"

namespace velmarix::downloads {

// The platform whose builds this client installs.
inline constexpr std::string_view kClientPlatform = "linux-x86_64";

class ServiceBackend final : public Backend {
 public:
  // A chunk download that receives nothing for `storage_stall` is tried again.
  explicit ServiceBackend(service::ApiClientPtr api, std::chrono::milliseconds storage_stall = service::kStorageStall)
      : api_(std::move(api)), storage_stall_(storage_stall) {}

  // The built-in manifest keys; no request.
  content::Result<std::vector<content::TrustedKey>> trusted_keys() override;
  // GET the channel's build, GET its signed manifest, then verify it against
  // the trusted keys as that game's and build's manifest.
  content::Result<content::VerifiedManifest> latest_manifest(std::string_view game_id, std::string_view channel,
                                                             const std::atomic<bool>* cancel) override;
  // Fetches through signed storage addresses; no request until `prepare`.
  std::unique_ptr<content::ChunkSource> chunk_source(const content::Manifest& manifest,
                                                     NetworkWaitWatcher on_network_wait) override;
  // Failed without a signed-in user or for an id that is not a UUID (no
  // request then); UnknownSession when the service answers 404.
  HeartbeatOutcome heartbeat(std::string_view session_id) override;

 private:
  const service::ApiClientPtr api_;
  const std::chrono::milliseconds storage_stall_;
};

}  // namespace velmarix::downloads
