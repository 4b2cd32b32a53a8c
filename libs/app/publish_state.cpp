/*
 * Keeps the last picked build folder and the running publication, each behind its own mutex. A
 * publication names its folder by token, and a mismatch asks the user to pick again. begin_push
 * refuses while another push runs and hands out a shared cancel flag; cancel_push sets it, and
 * finish_push clears the state so the next begin succeeds.
 */
#include "app/publish_state.hpp"

namespace velmarix::app {

std::expected<PickedBuildFolder, service::UiError> PublishState::resolve_folder_token(std::string_view token) const {
  std::lock_guard lock(picked_mutex_);
  if (!picked_ || picked_->token != token) {
    return std::unexpected(service::ui_error("pick_folder_again", "Choose the build folder again."));
  }
  // Returns a copy, so the caller keeps it after the lock is released or the folder is forgotten.
  return *picked_;
}

void PublishState::remember_picked_folder(PickedBuildFolder folder) {
  std::lock_guard lock(picked_mutex_);
  picked_ = std::move(folder);
}

void PublishState::forget_picked_folder() {
  std::lock_guard lock(picked_mutex_);
  picked_.reset();
}

std::expected<std::shared_ptr<std::atomic<bool>>, service::UiError> PublishState::begin_push(std::string game_id) {
  std::lock_guard lock(push_mutex_);
  if (running_) return std::unexpected(service::ui_error("push_running", "An upload is already in progress."));
  // Shared, so the running upload still holds the flag after finish_push drops running_.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  running_ = PushState{flag, std::move(game_id)};
  return flag;
}

void PublishState::finish_push() {
  std::lock_guard lock(push_mutex_);
  running_.reset();
}

std::optional<std::string> PublishState::running_push() const {
  std::lock_guard lock(push_mutex_);
  if (!running_) return std::nullopt;
  return running_->game_id;
}

void PublishState::cancel_push() {
  std::lock_guard lock(push_mutex_);
  if (running_) running_->cancel->store(true);
}

}  // namespace velmarix::app
