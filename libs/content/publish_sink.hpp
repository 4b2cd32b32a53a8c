#pragma once
// PublishSink: where the build publisher hands a finished build. It declares
// the build once with its manifest text and learns which chunks the storage
// still lacks, uploads each of those (from several threads at once), then
// finalizes the build and waits for the service's verdict.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/error.hpp"

namespace velmarix::content {

struct FinalizedBuild {
  std::string build_id;
  std::string manifest_id;
  std::string status;  // "ready", "rejected", ... or "processing" when the wait ran out
  std::optional<std::string> scan_status;
};

class PublishSink {
 public:
  virtual ~PublishSink() = default;
  // The hashes of the chunks the storage lacks, in the service's order.
  virtual Result<std::vector<std::string>> declare(std::string_view manifest_bytes) = 0;
  // One stored chunk body; may run on several threads at once.
  virtual Status upload(const std::string& hash, std::span<const std::byte> stored) = 0;
  virtual Result<FinalizedBuild> finalize() = 0;
};

}  // namespace velmarix::content
