#pragma once
// ClientUpdater: the self-update state that commands read and the periodic
// check drives. This build has no update endpoint or updater key configured,
// so the updater is "disabled": its check returns at once and no update is
// ever ready. The snapshot, the restart blockers and their JSON forms are the
// ones the interface reads.
//
// Thread-safety: `mutex_` guards every field.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmarix::app {

struct UpdateSnapshot {
  // "disabled", "idle", "checking", "up_to_date", "downloading", "ready",
  // "failed" or "installing".
  std::string status;
  std::optional<std::string> version;  // "downloading", "ready", "installing"
  std::optional<std::uint32_t> percent;  // "downloading"; may be unknown
  std::optional<std::string> message;  // "failed"
  std::string current_version;
  bool required = false;
  std::optional<std::string> notes;
};

// The flat JSON form: "status", the status's own fields, "current_version",
// "required", "notes".
nlohmann::ordered_json snapshot_json(const UpdateSnapshot& snapshot);

class ClientUpdater {
 public:
  // `endpoint` and `public_key` empty: disabled.
  ClientUpdater(std::string current_version, std::string endpoint, std::string public_key);

  UpdateSnapshot update_snapshot() const;
  bool disabled() const;

 private:
  mutable std::mutex mutex_;
  UpdateSnapshot snapshot_;  // guarded by mutex_
};

struct Blockers {
  std::vector<std::string> running;
  std::vector<std::string> writing;
  std::uint64_t downloads = 0;
};

// {"outcome":"blocked","running":[...],"writing":[...],"downloads":n}
nlohmann::ordered_json blocked_outcome_json(const Blockers& blockers);

}  // namespace velmarix::app
