/*
 * Runs one publication from request to channel. It first checks the request's slug and game id on
 * the client, then confirms the game with the service, scans the folder into a manifest, pushes
 * its chunks through a RemoteSink and promotes a build the service calls ready. Every step reports
 * through one PushReporter, whose mutex guards only the throttle state and is released before the
 * callback runs. Each failure returns at once as a UiError. The cancel flag goes by raw pointer to
 * the scan and the push, and is read once more just before promotion.
 */
#include "publish/push_build.hpp"

#include "base/uuid.hpp"
#include "publish/build.hpp"
#include "service/endpoints.hpp"
#include "publish/failures.hpp"
#include "publish/push.hpp"

namespace velmarix::publish {
namespace {

using content::DepotError;
using ui::ui_error;

// True only for a Server error whose HTTP status matches; any other kind of DepotError gives
// false.
bool is_refusal(const DepotError& e, std::uint16_t status) {
  const auto* refused = e.get_if<DepotError::Server>();
  return refused != nullptr && refused->status == status;
}

// The game statuses in which a 409 on the stable channel means curation holds the channel, not a
// generic conflict.
bool in_curation(std::string_view game_status) {
  return game_status == "accepted" || game_status == "submitted" || game_status == "in_review";
}

// A bare phase marker with every counter at zero, e.g. {"uploading", 0, 0, 0, 0}.
PushProgress phase(std::string_view name) { return PushProgress{std::string(name), 0, 0, 0, 0}; }

}  // namespace

// last_sent_ starts one full interval back, so the first unforced report finds elapsed equal to
// kReportInterval and is not dropped.
PushReporter::PushReporter(PushProgressFn callback, std::function<Clock::time_point()> now)
    : callback_(std::move(callback)), now_(std::move(now)), last_sent_(now_() - kReportInterval) {}

void PushReporter::report(const PushProgress& progress, bool forced) {
  {
    platform::MutexLock lock(mutex_);
    const Clock::time_point now = now_();
    // A clock that went backwards counts as no time at all.
    const auto elapsed = now > last_sent_ ? now - last_sent_ : Clock::duration::zero();
    // A report is dropped only when it is unforced, in the same phase as the last one passed, and
    // under 120 ms after it. Example: same phase at 119.999999 ms is dropped, at exactly 120 ms it
    // passes.
    if (!forced && progress.phase == last_phase_ && elapsed < kReportInterval) return;
    last_sent_ = now;
    last_phase_ = progress.phase;
  }
  // The callback runs outside the lock, so a slow callback does not hold up reports from other
  // worker threads, and two passed reports can reach it concurrently.
  if (callback_) callback_(progress);
}

std::expected<PushResult, ui::UiError> push_build(const service::ApiClientPtr& api, const std::filesystem::path& folder,
                                                  const PushRequest& request, std::string_view client_version,
                                                  const std::shared_ptr<std::atomic<bool>>& cancel,
                                                  const PushProgressFn& progress, const PushOptions& options) {
  PushReporter reporter(progress);
  // Null when the caller gave no cancel flag; the caller's shared_ptr keeps the flag alive for the
  // whole call.
  const std::atomic<bool>* flag = cancel.get();

  reporter.report(phase("checking"), true);
  // The slug and the game id go into request paths; values that break their
  // rules never leave the client, whoever called.
  if (!valid_slug(request.slug) || !base::is_hyphenated_uuid(request.game_id)) {
    return std::unexpected(ui_error(kUnknownGame));
  }
  auto game = service::get_publish_game(*api, request.slug);
  if (!game) {
    // Only a 404 maps to "game not found"; every other refusal or transport failure goes through
    // the shared push error mapping.
    if (is_refusal(game.error(), 404)) return std::unexpected(ui_error(kPublishGameNotFound));
    return std::unexpected(push_error_to_ui(game.error()));
  }
  // The slug must resolve to exactly the game id the request named, compared as exact strings; any
  // other id is reported as not found, and nothing is uploaded.
  if (game->id != request.game_id) return std::unexpected(ui_error(kPublishGameNotFound));

  reporter.report(phase("reading"), true);
  BuildInput input;
  input.game_id = game->id;
  input.platform = kPublishPlatform;
  input.version = request.version;
  input.exe = request.exe;
  auto report_read_progress = [&reporter](std::uint64_t done, std::uint64_t total) {
    reporter.report(PushProgress{"reading", done, total, 0, 0}, false);
  };
  // The scan reports throttled "reading" progress and receives the cancel flag. Any failure,
  // cancellation included, ends the publication here.
  auto scanned = build_manifest(folder, input, report_read_progress, flag);
  if (!scanned) return std::unexpected(push_error_to_ui(scanned.error()));

  reporter.report(phase("uploading"), true);
  service::RemoteSink sink(*api, request.channel, request.charter_version,
                           service::Tool{"launcher", std::string(client_version), std::string(kToolOs)}, options.sink);
  auto report_upload_progress = [&reporter](const UploadProgress& p) {
    // The report that completes the chunk count is forced, so the final upload numbers always
    // reach the callback.
    const bool last = p.chunks_done == p.chunks_total;
    reporter.report(PushProgress{"uploading", p.bytes_done, p.bytes_total, p.chunks_done, p.chunks_total}, last);
    // "finalizing" is forced right after the last chunk, while the sink may still be waiting on
    // the service's verdict.
    if (last) reporter.report(phase("finalizing"), true);
  };
  auto outcome = push_chunks(*scanned, sink, report_upload_progress, flag);
  if (!outcome) return std::unexpected(push_error_to_ui(outcome.error()));
  // Unforced: it passes when no chunk report switched the phase already, for example when nothing
  // was uploaded. Otherwise it passes only if an interval has gone by.
  reporter.report(phase("finalizing"), false);

  PushResult result;
  result.slug = request.slug;
  result.game_id = game->id;
  result.game_status = game->status;
  result.channel = request.channel;
  result.version = request.version;
  result.exe = scanned->manifest.launch.exe;
  result.build_id = outcome->build_id;
  result.manifest_id = outcome->manifest_id;
  result.status = outcome->status;
  result.scan_status = outcome->scan_status;
  result.files = scanned->manifest.files.size();
  result.install_size = outcome->install_size;
  result.download_size = outcome->download_size;
  result.chunks_total = outcome->chunks_total;
  result.chunks_uploaded = outcome->chunks_uploaded;
  result.bytes_uploaded = outcome->bytes_uploaded;

  // A rejected build is an error, and the filled-in result is dropped.
  if (result.status == "rejected") return std::unexpected(ui_error(kBuildRejected));
  // Any other status but "ready" ("processing" when the wait ran out, or one
  // the service may add) is not a failure of the publication: the build is
  // uploaded and the service holds it in that status. The result carries
  // the status and says it was not promoted.
  if (result.status != "ready") return result;

  // Cancelled after the upload: the build already exists on the service, so the error carries its
  // id instead of a plain cancellation.
  if (flag != nullptr && flag->load()) return std::unexpected(cancelled_after_upload(result.build_id));
  reporter.report(phase("publishing"), true);
  auto promoted = service::promote_build(*api, result.build_id, request.channel);
  if (promoted) {
    result.promoted = true;
    return result;
  }
  const DepotError& e = promoted.error();
  if (const auto* refused = e.get_if<DepotError::Server>()) {
    // A 403 with "review_required" is a success that is not promoted: the result returns with
    // review_required set and promoted left false.
    if (refused->status == 403 && refused->code == "review_required") {
      result.review_required = true;
      return result;
    }
    // A 409 counts as a curation notice only on "stable" while the game is accepted, submitted or
    // in review. A 409 in any other case falls through to the generic mapping.
    if (refused->status == 409 && request.channel == "stable" && in_curation(game->status)) {
      return std::unexpected(curation_notice(result.build_id));
    }
  }
  return std::unexpected(push_error_to_ui(e));
}

}  // namespace velmarix::publish
