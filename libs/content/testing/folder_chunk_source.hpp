#pragma once
// FolderChunkSource: a ChunkSource over a local folder of stored chunk bodies,
// each kept in a file named by its chunk hash. Tests and benchmarks install
// from it instead of the service. It counts what the engine asked for, so a
// test can tell which chunks were fetched and how often.
//
// Thread-safety: `prepare` and `fetch` may be called from any number of
// threads; the counters are guarded by one mutex, which is never held during
// file input.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "content/chunk_source.hpp"
#include "platform/mutex.hpp"

namespace velmarix::content::testing {

class FolderChunkSource : public ChunkSource {
 public:
  explicit FolderChunkSource(std::filesystem::path folder);

  Status prepare(std::span<const std::string> hashes) override;
  Result<std::vector<std::byte>> fetch(std::string_view hash, std::uint64_t max_stored_size) override;

  // Every list handed to `prepare`, in call order.
  std::vector<std::vector<std::string>> prepared() const;
  // How many times each hash was fetched (successfully or not).
  std::map<std::string, std::size_t> fetch_counts() const;
  std::size_t fetch_count(const std::string& hash) const;
  std::size_t total_fetches() const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  mutable platform::Mutex mutex_;
  std::vector<std::vector<std::string>> prepared_ GUARDED_BY(mutex_);
  std::map<std::string, std::size_t> counts_ GUARDED_BY(mutex_);
};

}  // namespace velmarix::content::testing
