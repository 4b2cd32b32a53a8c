/*
 * Serves a test Backend from memory: builds re-signed with the local key, injected errors, a
 * chosen heartbeat outcome and chunks from one shared faulty source. publish stores a freshly
 * signed envelope per game and channel and drops any failure set for it, while fail_latest makes
 * that channel answer with the error until the next publish. latest_manifest counts the call,
 * registers as a waiter, blocks while manifests are held, then looks up the failure before the
 * build. It copies the envelope and verifies it after releasing the mutex.
 */
#include "downloads/testing/fake_backend.hpp"

#include "content/testing/signed_install.hpp"
#include "content/testing/signing.hpp"

namespace velmarix::downloads::testing {
namespace {

// Lends the shared source to one install.
class Borrowed final : public content::ChunkSource {
 public:
  // Forwards both calls to the shared source it refers to, so the FakeBackend owning that source
  // must outlive every Borrowed it hands out.
  explicit Borrowed(content::ChunkSource& inner) : inner_(inner) {}
  content::Status prepare(std::span<const std::string> hashes) override { return inner_.prepare(hashes); }
  content::Result<std::vector<std::byte>> fetch(std::string_view hash, std::uint64_t max_stored_size) override {
    return inner_.fetch(hash, max_stored_size);
  }

 private:
  content::ChunkSource& inner_;
};

}  // namespace

FakeBackend::FakeBackend(std::filesystem::path store) : folder_(std::move(store)) {}

void FakeBackend::publish(std::string_view game_id, std::string_view channel, const content::VerifiedManifest& build) {
  platform::MutexLock lock(mutex_);
  const Key key{std::string(game_id), std::string(channel)};
  // latest_manifest checks failures before builds, so without this erase an earlier fail_latest
  // would keep hiding the new build.
  failures_.erase(key);
  builds_.insert_or_assign(key, content::testing::sign_with_local_key(build.envelope.manifest));
}

void FakeBackend::fail_latest(std::string_view game_id, std::string_view channel, content::DepotError error) {
  platform::MutexLock lock(mutex_);
  failures_.insert_or_assign(Key{std::string(game_id), std::string(channel)}, std::move(error));
}

void FakeBackend::fail_trusted_keys(std::optional<content::DepotError> error) {
  platform::MutexLock lock(mutex_);
  keys_failure_ = std::move(error);
}

void FakeBackend::set_heartbeat(HeartbeatOutcome outcome) {
  platform::MutexLock lock(mutex_);
  heartbeat_ = outcome;
}

std::vector<std::string> FakeBackend::heartbeats() const {
  platform::MutexLock lock(mutex_);
  return heartbeats_;
}

void FakeBackend::hold_manifests() {
  platform::MutexLock lock(mutex_);
  held_ = true;
}

void FakeBackend::release_manifests() {
  {
    platform::MutexLock lock(mutex_);
    // The flag is cleared under the lock and notified after it is released; notify_all wakes both
    // the held calls and any wait_for_manifest_waiters.
    held_ = false;
  }
  gate_cv_.notify_all();
}

void FakeBackend::wait_for_manifest_waiters(std::size_t count) {
  platform::MutexLock lock(mutex_);
  // A call that finds the gate open increments and decrements waiting_ without releasing the
  // mutex, so this count can only be reached while calls are actually blocked at the gate.
  gate_cv_.wait(mutex_, [&]() REQUIRES(mutex_) { return waiting_ >= count; });
}

std::size_t FakeBackend::latest_calls() const {
  platform::MutexLock lock(mutex_);
  return latest_calls_;
}

content::Result<std::vector<content::TrustedKey>> FakeBackend::trusted_keys() {
  {
    platform::MutexLock lock(mutex_);
    // Only the injected error is read under the lock; the local keys are produced outside it.
    if (keys_failure_) return std::unexpected(*keys_failure_);
  }
  return content::testing::local_trusted_keys();
}

content::Result<content::VerifiedManifest> FakeBackend::latest_manifest(std::string_view game_id,
                                                                        std::string_view channel,
                                                                        const std::atomic<bool>* /*cancel*/) {
  content::Envelope envelope;
  {
    platform::MutexLock lock(mutex_);
    ++latest_calls_;
    ++waiting_;
    // Notifies before blocking so a test waiting in wait_for_manifest_waiters sees the new count.
    gate_cv_.notify_all();
    gate_cv_.wait(mutex_, [&]() REQUIRES(mutex_) { return !held_; });
    --waiting_;
    const Key key{std::string(game_id), std::string(channel)};
    if (auto it = failures_.find(key); it != failures_.end()) return std::unexpected(it->second);
    auto it = builds_.find(key);
    if (it == builds_.end()) {
      // A channel with neither a build nor a failure answers as a server 404.
      return std::unexpected(
          content::DepotError(content::DepotError::Server{404, "not_found", "no build on this channel"}));
    }
    envelope = it->second;
  }
  // Verification runs on the copy, outside the mutex.
  return content::verify_envelope(envelope, content::testing::local_trusted_keys());
}

std::unique_ptr<content::ChunkSource> FakeBackend::chunk_source(const content::Manifest&, NetworkWaitWatcher) {
  // The manifest and watcher are ignored: every job reads through faulty_, so its gate and faults
  // apply to all of them at once.
  return std::make_unique<Borrowed>(faulty_);
}

HeartbeatOutcome FakeBackend::heartbeat(std::string_view session_id) {
  platform::MutexLock lock(mutex_);
  heartbeats_.emplace_back(session_id);
  return heartbeat_;
}

}  // namespace velmarix::downloads::testing
