#pragma once
// Backend: the download manager's view of the service: the trusted manifest
// keys, the current build of a channel, a chunk source for a build and the
// play-session heartbeat. The manager and every thread it starts share one
// implementation; all four operations may be called from several threads at
// once, and an implementation never calls back into the manager.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "content/chunk_source.hpp"
#include "content/error.hpp"
#include "content/manifest.hpp"

namespace velmarix::downloads {

enum class HeartbeatOutcome : std::uint8_t { Sent = 0, UnknownSession = 1, Failed = 2 };

// Told true when one fetch of a chunk source starts to wait for the network
// (its transfer failed or stalled and is tried again) and false when it stops;
// each true is followed by one false before the fetch returns. Called on the
// fetching threads, several at once.
using NetworkWaitWatcher = std::function<void(bool waiting)>;

class Backend {
 public:
  virtual ~Backend() = default;

  virtual content::Result<std::vector<content::TrustedKey>> trusted_keys() = 0;
  // The verified manifest of the build now current on the game's channel.
  // Once `cancel` (when not null) is true, a request still waiting for the
  // service ends with Cancelled.
  virtual content::Result<content::VerifiedManifest> latest_manifest(std::string_view game_id, std::string_view channel,
                                                                     const std::atomic<bool>* cancel) = 0;
  // A new source of the stored chunks of the manifest's build; the caller
  // owns it and drops it after the install. A source that waits on no
  // network never calls `on_network_wait`.
  virtual std::unique_ptr<content::ChunkSource> chunk_source(const content::Manifest& manifest,
                                                             NetworkWaitWatcher on_network_wait) = 0;
  virtual HeartbeatOutcome heartbeat(std::string_view session_id) = 0;
};

}  // namespace velmarix::downloads
