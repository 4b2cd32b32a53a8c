#pragma once
// The chunk push: sends a scanned build through a PublishSink. It declares
// the manifest text, learns which chunks the service lacks, uploads exactly
// those with up to eight parallel workers (each chunk re-read from the build
// folder and proven unchanged before it is sent), then finalizes the build.
//
// push_chunks is reentrant; it starts its own workers and joins them before it
// returns. Its progress callback runs on those workers, possibly on several at
// once and out of order. The records are plain owned data.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "publish/build.hpp"
#include "content/error.hpp"
#include "content/publish_sink.hpp"

namespace velmarix::publish {

// The upload's counters after one more chunk; each count is the result of the
// reporting worker's own increment.
struct UploadProgress {
  std::uint64_t chunks_done = 0;
  std::uint64_t chunks_total = 0;  // chunks the sink asked for
  std::uint64_t bytes_done = 0;    // stored bytes sent
  std::uint64_t bytes_total = 0;   // stored bytes of the chunks asked for

  bool operator==(const UploadProgress&) const = default;
};

struct PushOutcome {
  // As the sink's finalize answered them.
  std::string build_id;
  std::string manifest_id;
  std::string status;
  std::optional<std::string> scan_status;
  std::uint64_t chunks_total = 0;     // chunks of the manifest
  std::uint64_t chunks_uploaded = 0;  // chunks the sink asked for
  std::uint64_t bytes_uploaded = 0;   // stored bytes actually sent
  std::uint64_t install_size = 0;
  std::uint64_t download_size = 0;
};

using UploadProgressFn = std::function<void(const UploadProgress&)>;

// At most this many uploads run at once.
inline constexpr std::size_t kMaxUploadWorkers = 8;

// Declares, uploads what the sink asks for and finalizes. `progress` (may be
// empty) is called after every uploaded chunk; `cancel` (may be null) is read
// by the workers before each chunk. The first failure in time wins; the build
// is then left declared and never finalized.
content::Result<PushOutcome> push_chunks(const ScannedBuild& scanned, content::PublishSink& sink,
                                         const UploadProgressFn& progress, const std::atomic<bool>* cancel);

// The chunk index of every hash the sink asked for, in its order: the first
// chunk of the manifest with that hash, found through a map (a linear search
// per hash would cost a 50,000-chunk build billions of comparisons). A hash
// that is no chunk of the build is a Store error.
content::Result<std::vector<std::size_t>> map_missing_chunks(const content::Manifest& manifest,
                                                             const std::vector<std::string>& missing);

// The stored body of chunk `index`, read afresh from its first use in the
// build folder; Integrity when those bytes no longer match the chunk's hash.
content::Result<std::vector<std::byte>> read_chunk_for_upload(const ScannedBuild& scanned, std::size_t index);

// Io sources of the push that carry a text of their own.
enum class PushIoError {
  UnexpectedEnd = 1,  // "unexpected end of file"
};
std::error_code make_error_code(PushIoError e);

}  // namespace velmarix::publish

template <>
struct std::is_error_code_enum<velmarix::publish::PushIoError> : std::true_type {};
