#pragma once
// The service as a chunk source for installs and as a publish sink for
// builds. Both move chunk bodies through signed storage addresses, asked for
// in batches of up to 500 and kept in a UrlCache.
//
// Thread-safety: RemoteSource::fetch and RemoteSink::upload run on many
// worker threads at once. Each object's `urls_.mutex` guards its cache
// (`urls_.cache`, GUARDED_BY) and is held during an address request (so one
// request per object is in flight) but never during a storage transfer.
// RemoteSink's `declared_mutex_` guards the declared build (`declared_`); no
// operation holds both mutexes at once.

#include <chrono>
#include <optional>
#include <string>

#include "service/api_client.hpp"
#include "content/chunk_source.hpp"
#include "content/publish_sink.hpp"
#include "platform/mutex.hpp"
#include "service/storage.hpp"
#include "service/url_cache.hpp"

namespace velmarix::service {

// A storage address tried this many times for one chunk in one call.
inline constexpr int kRefusedUrlTries = 3;

// The signed addresses of one source or sink, under the mutex that keeps one
// address request in flight at a time.
struct LockedUrlCache {
  platform::Mutex mutex;
  UrlCache cache GUARDED_BY(mutex);
};

class RemoteSource final : public content::ChunkSource {
 public:
  // `api` outlives the source. Every body is fetched with `options`; its
  // watcher hears from each fetch on the fetching thread.
  RemoteSource(const ApiClient& api, std::string build_id, StorageGetOptions options = {})
      : api_(api), build_id_(std::move(build_id)), options_(std::move(options)) {}

  content::Status prepare(std::span<const std::string> hashes) override EXCLUDES(urls_.mutex);
  content::Result<std::vector<std::byte>> fetch(std::string_view hash, std::uint64_t max_stored_size) override
      EXCLUDES(urls_.mutex);
  // Ends the storage transfers in flight once the flag turns true.
  void watch_cancel(std::shared_ptr<const std::atomic<bool>> cancel) override { cancel_ = std::move(cancel); }

 private:
  const ApiClient& api_;
  const std::string build_id_;
  const StorageGetOptions options_;
  // Set before the workers start and only read by them.
  std::shared_ptr<const std::atomic<bool>> cancel_;
  LockedUrlCache urls_;
};

// Who publishes: sent with every declaration.
struct Tool {
  std::string name;
  std::string version;
  std::string os;
};

struct RemoteSinkOptions {
  std::chrono::milliseconds poll_interval{1000};
  int max_polls = 600;
};

class RemoteSink final : public content::PublishSink {
 public:
  RemoteSink(const ApiClient& api, std::string channel, std::string charter_version, Tool tool,
             RemoteSinkOptions options = {})
      : api_(api),
        channel_(std::move(channel)),
        charter_version_(std::move(charter_version)),
        tool_(std::move(tool)),
        options_(options) {}

  content::Result<std::vector<std::string>> declare(std::string_view manifest_bytes) override
      EXCLUDES(declared_mutex_, urls_.mutex);
  content::Status upload(const std::string& hash, std::span<const std::byte> stored) override
      EXCLUDES(declared_mutex_, urls_.mutex);
  content::Result<content::FinalizedBuild> finalize() override EXCLUDES(declared_mutex_);

  // The declared build's id, or Store "the build was not declared".
  content::Result<std::string> declared_build() const EXCLUDES(declared_mutex_);

 private:
  struct Declaration {
    std::string build_id;
    std::string manifest_id;
  };

  const ApiClient& api_;
  const std::string channel_;
  const std::string charter_version_;
  const Tool tool_;
  const RemoteSinkOptions options_;
  mutable platform::Mutex declared_mutex_;
  std::optional<Declaration> declared_ GUARDED_BY(declared_mutex_);
  LockedUrlCache urls_;
};

}  // namespace velmarix::service
