#pragma once
// One publication from start to end: the game check, the folder scan, the
// chunk push with the service's verdict, and the promotion onto the channel,
// reported through a progress callback in five phases ("checking",
// "reading", "uploading", "finalizing", "publishing").
//
// push_build blocks its caller for the whole publication and reads no shared
// application state: the service client, the folder, the request, the cancel
// flag and the callback are handed to it. The callback runs on the calling
// thread and on the workers of the scan and of the push, possibly on several
// at once; PushReporter's `mutex_` guards only its throttle fields and is
// never held while the callback runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "platform/mutex.hpp"
#include "service/api_client.hpp"
#include "service/remote.hpp"
#include "publish/push_request.hpp"
#include "ui/ui_error.hpp"

namespace velmarix::publish {

// The platform this client publishes for, and the system it names as its
// tool's.
inline constexpr std::string_view kPublishPlatform = "linux-x86_64";
inline constexpr std::string_view kToolOs = "linux";

struct PushProgress {
  std::string phase;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t chunks_done = 0;
  std::uint64_t chunks_total = 0;

  bool operator==(const PushProgress&) const = default;

  // The "progress" of a running "workshop-push" event, keys in ascending order.
  static constexpr auto json_record() {
    namespace json = base::json;
    return json::record("PushProgress", json::field("bytes_done", &PushProgress::bytes_done),
                        json::field("bytes_total", &PushProgress::bytes_total),
                        json::field("chunks_done", &PushProgress::chunks_done),
                        json::field("chunks_total", &PushProgress::chunks_total),
                        json::field("phase", &PushProgress::phase));
  }
};

struct PushResult {
  std::string slug;
  std::string game_id;
  std::string game_status;
  std::string channel;
  std::string version;
  std::string exe;
  std::string build_id;
  std::string manifest_id;
  std::string status;  // the build's final status as the service answered it
  std::optional<std::string> scan_status;
  std::uint64_t files = 0;
  std::uint64_t install_size = 0;
  std::uint64_t download_size = 0;
  std::uint64_t chunks_total = 0;
  std::uint64_t chunks_uploaded = 0;
  std::uint64_t bytes_uploaded = 0;
  bool promoted = false;
  bool review_required = false;

  bool operator==(const PushResult&) const = default;

  // The "result" of a done "workshop-push" event, keys in ascending order;
  // a missing scan status is null.
  static constexpr auto json_record() {
    namespace json = base::json;
    return json::record(
        "PushResult", json::field("build_id", &PushResult::build_id),
        json::field("bytes_uploaded", &PushResult::bytes_uploaded), json::field("channel", &PushResult::channel),
        json::field("chunks_total", &PushResult::chunks_total),
        json::field("chunks_uploaded", &PushResult::chunks_uploaded),
        json::field("download_size", &PushResult::download_size), json::field("exe", &PushResult::exe),
        json::field("files", &PushResult::files), json::field("game_id", &PushResult::game_id),
        json::field("game_status", &PushResult::game_status), json::field("install_size", &PushResult::install_size),
        json::field("manifest_id", &PushResult::manifest_id), json::field("promoted", &PushResult::promoted),
        json::field("review_required", &PushResult::review_required),
        json::field("scan_status", &PushResult::scan_status, json::required), json::field("slug", &PushResult::slug),
        json::field("status", &PushResult::status), json::field("version", &PushResult::version));
  }
};

using PushProgressFn = std::function<void(const PushProgress&)>;

// The throttle in front of the progress callback: a report of a new phase or
// a forced one always passes; within a phase, others pass at most once per
// kReportInterval.
class PushReporter {
 public:
  static constexpr std::chrono::milliseconds kReportInterval{120};
  using Clock = std::chrono::steady_clock;

  explicit PushReporter(PushProgressFn callback, std::function<Clock::time_point()> now = Clock::now);

  void report(const PushProgress& progress, bool forced) EXCLUDES(mutex_);

 private:
  PushProgressFn callback_;
  std::function<Clock::time_point()> now_;
  platform::Mutex mutex_;
  std::string last_phase_ GUARDED_BY(mutex_);
  Clock::time_point last_sent_ GUARDED_BY(mutex_);
};

// What tests change; a publication uses the defaults.
struct PushOptions {
  service::RemoteSinkOptions sink;
};

// Publishes `folder` as the request says. The error is the UiError of the
// first failure; the cancel flag (may be null) may be set from any thread.
std::expected<PushResult, ui::UiError> push_build(const service::ApiClientPtr& api, const std::filesystem::path& folder,
                                                  const PushRequest& request, std::string_view client_version,
                                                  const std::shared_ptr<std::atomic<bool>>& cancel,
                                                  const PushProgressFn& progress, const PushOptions& options = {});

}  // namespace velmarix::publish
