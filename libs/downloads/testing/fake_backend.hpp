#pragma once
// FakeBackend: a Backend for tests without a network. Its builds are really
// signed with the test tree's local key and pass the real verify_envelope
// against that key alone; its chunks come from one local chunk folder through
// a FaultyChunkSource, so a test can gate the transfer (hold a job in
// "downloading"), slow it or make it fail. It can also hold latest_manifest
// calls at a gate of their own (a job still asking for its build).
//
// Thread-safety: every member may be called from any thread. `mutex_` guards
// the builds, the errors, the counters and the manifest gate; it is never held
// while a chunk source or the verification runs. The FaultyChunkSource's
// fault setters must be called before a job starts (its gate at any time).

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/testing/faulty_chunk_source.hpp"
#include "content/testing/folder_chunk_source.hpp"
#include "downloads/backend.hpp"
#include "platform/mutex.hpp"

namespace velmarix::downloads::testing {

class FakeBackend final : public Backend {
 public:
  // Chunks are read from `store` (files named by hash).
  explicit FakeBackend(std::filesystem::path store);

  // The build current on a channel from now on (its envelope is signed anew
  // with the local key); an error instead of it.
  void publish(std::string_view game_id, std::string_view channel, const content::VerifiedManifest& build);
  void fail_latest(std::string_view game_id, std::string_view channel, content::DepotError error);
  void fail_trusted_keys(std::optional<content::DepotError> error);
  void set_heartbeat(HeartbeatOutcome outcome);
  // The session ids of the heartbeats sent so far, in order.
  std::vector<std::string> heartbeats() const;

  // While held, latest_manifest waits before answering.
  void hold_manifests();
  void release_manifests();
  // Waits until `count` latest_manifest calls wait at the held gate.
  void wait_for_manifest_waiters(std::size_t count);

  // The chunk source every job shares: its gate, faults and counters.
  content::testing::FaultyChunkSource& chunks() { return faulty_; }
  std::size_t latest_calls() const;

  content::Result<std::vector<content::TrustedKey>> trusted_keys() override;
  // Ignores `cancel`: a held call waits for release_manifests.
  content::Result<content::VerifiedManifest> latest_manifest(std::string_view game_id, std::string_view channel,
                                                             const std::atomic<bool>* cancel) override;
  std::unique_ptr<content::ChunkSource> chunk_source(const content::Manifest& manifest,
                                                     NetworkWaitWatcher on_network_wait) override;
  HeartbeatOutcome heartbeat(std::string_view session_id) override;

 private:
  using Key = std::pair<std::string, std::string>;

  content::testing::FolderChunkSource folder_;
  content::testing::FaultyChunkSource faulty_{folder_};

  mutable platform::Mutex mutex_;
  platform::CondVar gate_cv_;
  std::map<Key, content::Envelope> builds_ GUARDED_BY(mutex_);
  std::map<Key, content::DepotError> failures_ GUARDED_BY(mutex_);
  std::optional<content::DepotError> keys_failure_ GUARDED_BY(mutex_);
  HeartbeatOutcome heartbeat_ GUARDED_BY(mutex_) = HeartbeatOutcome::Sent;
  std::vector<std::string> heartbeats_ GUARDED_BY(mutex_);
  bool held_ GUARDED_BY(mutex_) = false;
  std::size_t waiting_ GUARDED_BY(mutex_) = 0;
  std::size_t latest_calls_ GUARDED_BY(mutex_) = 0;
};

}  // namespace velmarix::downloads::testing
