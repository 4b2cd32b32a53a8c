#pragma once
// ClientUpdater: the one shared record of the client's self-update: the
// running version, the update address, the status the interface shows, and
// the release that a check found and downloaded.
//
// Every status change goes through `set_update_status`, which sends the
// "client-update" event with a fresh snapshot through the status sink; the
// interface asks `update_snapshot` once and then follows the events.
//
// Thread-safety: every method may be called from any thread. `mutex_` (the
// updater lock) guards `locked_` (GUARDED_BY, so clang checks it); it is held
// only to copy or replace its fields, never across a network wait, a sleep,
// the status sink or another lock. `check_guard_` guards no field: a check
// holds it for its whole run (network waits included) and takes it only by
// trying, so at most one check runs and none ever waits. It is the outer
// lock: a check takes `mutex_` inside it, never the other way round.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/mutex.hpp"
#include "updater/client_folder.hpp"
#include "updater/failed_update.hpp"
#include "updater/release_manifest.hpp"
#include "updater/semver.hpp"

namespace velmarix::service {
class HttpClient;
}

namespace velmarix::updater {

struct UpdateStatus {
  enum class Kind { Disabled, Idle, Checking, UpToDate, Downloading, Ready, Failed, Installing };
  Kind kind = Kind::Idle;
  std::string version;                  // Downloading, Ready, Installing
  std::optional<std::uint8_t> percent;  // Downloading: none while the size is unknown
  std::string message;                  // Failed; Disabled with a reason
  // Disabled: empty when the build has no update address or key;
  // "not_own_folder" when the client runs from a folder that is not its own;
  // "marker_too_large" when its folder's marker is too large to be read;
  // "folder_unchangeable" when no update can take the place of its folder
  // (`folder` names it).
  // Failed: "did_not_start" when the client was put back after an update
  // that did not start, "could_not_replace" after one that started but could
  // not take the place of the client's folder (`version` then names that
  // update and `failed_at` says when, unix seconds); empty for a check or
  // download that failed.
  std::string reason;
  std::string folder;  // Disabled for "folder_unchangeable"
  std::uint64_t failed_at = 0;

  static UpdateStatus disabled() { return {Kind::Disabled}; }
  static UpdateStatus folder_unchangeable(const std::string& folder, const std::string& why) {
    return {Kind::Disabled,
            {},
            {},
            "Velmarix cannot replace the folder it runs from, " + folder + " (" + why +
                "), so it does not update itself. Update it the way it was installed.",
            "folder_unchangeable",
            folder};
  }
  static UpdateStatus not_own_folder(const std::string& folder) {
    return {Kind::Disabled,
            {},
            {},
            "Velmarix updates itself only in the folder its download unpacked, with nothing else in it. "
            "This copy runs from " +
                folder + ", so it does not update itself.",
            "not_own_folder"};
  }
  static UpdateStatus marker_too_large(const std::string& folder) {
    return {Kind::Disabled,
            {},
            {},
            "Velmarix updates itself only in the folder its download unpacked, which the marker " +
                std::string(kClientMarker) + " there names. The marker in " + folder +
                " is too large to be read (over " + std::to_string(kMaxClientMarkerBytes >> 20) +
                " MiB), so this copy does not update itself.",
            "marker_too_large"};
  }
  static UpdateStatus idle() { return {Kind::Idle}; }
  static UpdateStatus checking() { return {Kind::Checking}; }
  static UpdateStatus up_to_date() { return {Kind::UpToDate}; }
  static UpdateStatus downloading(std::string version, std::optional<std::uint8_t> percent) {
    return {Kind::Downloading, std::move(version), percent, {}};
  }
  static UpdateStatus ready(std::string version) { return {Kind::Ready, std::move(version), {}, {}}; }
  static UpdateStatus failed(std::string message) { return {Kind::Failed, {}, {}, std::move(message)}; }
  static UpdateStatus did_not_start(const FailedUpdate& failed) {
    return {Kind::Failed,
            failed.version,
            {},
            failed_update_message(failed),
            failed.stage == FailedUpdate::Stage::Exchange ? "could_not_replace" : "did_not_start",
            {},
            failed.failed_at};
  }
  static UpdateStatus installing(std::string version) { return {Kind::Installing, std::move(version), {}, {}}; }

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

struct UpdateSnapshot {
  UpdateStatus status;
  std::string current_version;
  bool required = false;
  std::optional<std::string> notes;
};

// One flat compact object: "status" and the status's own fields, then
// "current_version", "required" and "notes" (null when none). A "disabled"
// status with a reason carries "reason" and "message" beside its tag (and
// "folder" for "folder_unchangeable"), and a "failed" one its "message" and,
// where it has one, its "reason" (and for an update put back, "version" and
// "failed_at").
std::string snapshot_to_json(const UpdateSnapshot& snapshot);

// The deployment values of the build that the updater runs with.
struct UpdaterSettings {
  std::string current_version;  // the client's own version, canonical semver text
  // The update manifest's address; blank (white space only) disables updates.
  std::string endpoint;
  // The plugin settings of the built-in configuration; the updater is enabled
  // only with a non-blank string at "updater" / "pubkey".
  nlohmann::json plugins = nlohmann::json::object();
  // A development build talks to the local service: plain http is accepted
  // for the manifest and the download, on the loopback host only.
  bool local_build = false;
  // Set when the client runs from a folder that is not its own: the updater
  // is then disabled and says so, with that folder.
  std::optional<std::string> foreign_folder;
  // With foreign_folder: that folder's marker is too large to be read
  // (client_marker_too_large), which is what the updater then says.
  bool foreign_marker_too_large = false;
  // Set when no update can take the place of the client's folder (and the
  // system's text why): the updater is then disabled and says so, with that
  // folder, before anything is downloaded.
  std::optional<std::string> unchangeable_folder;
  std::string unchangeable_why;
  // The record of an update that did not start (failed_update.hpp), read at
  // start: while it holds, the status says so and that release is not
  // downloaded again.
  std::optional<FailedUpdate> failed_update;
  bool require_signed_version = true;
  // No installer is larger than this; an announced or received body over it
  // ends the download before any byte is trusted.
  std::uint64_t max_installer_bytes = 512ull << 20;
  std::chrono::milliseconds manifest_timeout{30'000};
  // A download that receives nothing for this long has stalled.
  std::chrono::milliseconds stall_timeout{60'000};
  std::string user_agent = "velmarix-updater";
};

// The percent rule of a download: fed every piece of the body, it answers a
// new percent only when the whole-number percent changed (none while the
// total is unknown), so a download reports at most 101 changes.
class DownloadProgress {
 public:
  // Answers the percent to show when it changed since the last piece.
  std::optional<std::optional<std::uint8_t>> add(std::uint64_t length, std::optional<std::uint64_t> total);

 private:
  std::uint64_t received_ = 0;
  std::optional<std::uint8_t> last_;  // the "downloading" status starts without a percent
};

// True when "updater" is an object whose "pubkey" is a string with something
// other than white space in it.
bool has_updater_pubkey(const nlohmann::json& plugins);

class ClientUpdater {
 public:
  using StatusSink = std::function<void(const std::string& snapshot_json)>;

  // Disabled for the life of the process without a usable address or key.
  ClientUpdater(UpdaterSettings settings, StatusSink sink);
  ~ClientUpdater();
  ClientUpdater(const ClientUpdater&) = delete;
  ClientUpdater& operator=(const ClientUpdater&) = delete;

  bool enabled() const { return endpoint_.has_value(); }
  const std::string& current_version() const { return settings_.current_version; }

  UpdateSnapshot update_snapshot() const EXCLUDES(mutex_);
  // Replaces the status and sends one event, also when nothing changed.
  void set_update_status(UpdateStatus status) EXCLUDES(mutex_);

  // One check: asks the manifest and, for a newer release, downloads and
  // verifies its installer, ending in "ready". Blocking; returns at once when
  // disabled, when another check runs, or while an update waits.
  void check_client_update() EXCLUDES(check_guard_, mutex_);

  // The restart's hold of the found release: taken out together with its
  // bytes while the status is "ready", and put back when installing failed.
  struct Pending {
    FoundRelease release;
    std::string bytes;  // the installer, held in memory only
  };
  std::optional<Pending> take_pending_if_ready() EXCLUDES(mutex_);
  void put_back(Pending pending) EXCLUDES(mutex_);

 private:
  struct Fetched;
  std::expected<std::optional<FoundRelease>, std::string> fetch_manifest();
  std::expected<std::string, std::string> download(const FoundRelease& release) EXCLUDES(mutex_);
  std::string check_transport(const std::string& url) const;
  // settings_.failed_update while it holds for this client.
  std::optional<FailedUpdate> refused_release() const;

  const UpdaterSettings settings_;
  const StatusSink sink_;
  std::optional<std::string> endpoint_;
  std::unique_ptr<service::HttpClient> http_;

  // What the updater lock guards.
  struct Locked {
    UpdateStatus status;
    // The release whose installer was downloaded last, and that installer;
    // stored and taken out together.
    std::optional<FoundRelease> pending_update;
    std::optional<std::string> downloaded;
    std::optional<std::string> notes;  // of the last release a check found
    bool required = false;             // the last release found declares this version too old
  };
  mutable platform::Mutex mutex_;
  Locked locked_ GUARDED_BY(mutex_);

  // One permit, separate from the updater lock: a check takes it by trying
  // and holds it for its whole run.
  platform::Mutex check_guard_;
};

}  // namespace velmarix::updater
