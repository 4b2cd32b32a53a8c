#pragma once
// PublishState: the publishing state the Client holds: the build folder the
// user picked last (with the token a publication names it by) and the running
// publication (its cancel flag and game id).
//
// Thread-safety: `picked_mutex` guards `picked`, `push_mutex` guards
// `running`; the two are never held together.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/ui_error.hpp"

namespace velmarix::app {

struct PickedBuildFolder {
  std::string token;
  std::filesystem::path path;
  std::vector<std::string> exes;
};

struct PushState {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::string game_id;
};

class PublishState {
 public:
  // The picked folder when `token` is the one remembered with it, else
  // "pick_folder_again".
  std::expected<PickedBuildFolder, service::UiError> resolve_folder_token(std::string_view token) const;
  void remember_picked_folder(PickedBuildFolder folder);
  void forget_picked_folder();

  // A new cancel flag when no publication runs, else "push_running".
  std::expected<std::shared_ptr<std::atomic<bool>>, service::UiError> begin_push(std::string game_id);
  void finish_push();
  std::optional<std::string> running_push() const;
  void cancel_push();

 private:
  mutable std::mutex picked_mutex_;
  std::optional<PickedBuildFolder> picked_;  // guarded by picked_mutex_
  mutable std::mutex push_mutex_;
  std::optional<PushState> running_;  // guarded by push_mutex_
};

}  // namespace velmarix::app
