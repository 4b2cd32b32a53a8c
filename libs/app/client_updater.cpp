/*
 * Builds the JSON forms of the update state and of a blocked restart, and holds an updater whose
 * status is set once, in its constructor. The constructor picks "disabled" or "idle";
 * update_snapshot() and disabled() read under `mutex_`, the first returning a copy of the whole
 * snapshot.
 */
#include "app/client_updater.hpp"

namespace velmarix::app {

nlohmann::ordered_json snapshot_json(const UpdateSnapshot& s) {
  nlohmann::ordered_json out;
  out["status"] = s.status;
  // Only the status's own fields are written: "downloading" with no percent gives "percent": null,
  // while "idle" or "disabled" add none.
  if (s.status == "downloading") {
    out["version"] = s.version.value_or("");
    out["percent"] = s.percent ? nlohmann::ordered_json(*s.percent) : nlohmann::ordered_json(nullptr);
  } else if (s.status == "ready" || s.status == "installing") {
    out["version"] = s.version.value_or("");
  } else if (s.status == "failed") {
    out["message"] = s.message.value_or("");
  }
  out["current_version"] = s.current_version;
  out["required"] = s.required;
  out["notes"] = s.notes ? nlohmann::ordered_json(*s.notes) : nlohmann::ordered_json(nullptr);
  return out;
}

ClientUpdater::ClientUpdater(std::string current_version, std::string endpoint, std::string public_key) {
  // Either one empty is enough: an endpoint with an empty key still gives "disabled".
  snapshot_.status = endpoint.empty() || public_key.empty() ? "disabled" : "idle";
  snapshot_.current_version = std::move(current_version);
}

UpdateSnapshot ClientUpdater::update_snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

bool ClientUpdater::disabled() const {
  std::lock_guard lock(mutex_);
  return snapshot_.status == "disabled";
}

nlohmann::ordered_json blocked_outcome_json(const Blockers& b) {
  nlohmann::ordered_json out;
  out["outcome"] = "blocked";
  out["running"] = b.running;
  out["writing"] = b.writing;
  out["downloads"] = b.downloads;
  return out;
}

}  // namespace velmarix::app
