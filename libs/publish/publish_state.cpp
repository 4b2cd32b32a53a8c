/*
 * Implements PublishState's two independent slots, each behind its own mutex: the remembered
 * folder pick that a token resolves, and the single running push with its shared cancel flag. Each
 * call holds its one lock only for a copy, a move, a swap or a flag store.
 */
#include "publish/publish_state.hpp"

#include "publish/failures.hpp"

namespace velmarix::publish {

void PublishState::remember_picked_folder(std::filesystem::path folder, const PickedFolder& picked) {
  // The record, with its copies of token and exes, is built before the lock is taken.
  RememberedFolder remembered{picked.token, std::move(folder), picked.exes};
  platform::MutexLock lock(folder_mutex_);
  folder_ = std::move(remembered);
}

void PublishState::forget_picked_folder() {
  // dropped is declared before the lock, so the old record is destroyed after the lock is
  // released.
  std::optional<RememberedFolder> dropped;
  platform::MutexLock lock(folder_mutex_);
  dropped.swap(folder_);
}

std::optional<std::filesystem::path> PublishState::picked_folder_path() const {
  platform::MutexLock lock(folder_mutex_);
  if (!folder_) return std::nullopt;
  return folder_->path;
}

std::expected<ResolvedFolder, ui::UiError> PublishState::resolve_folder_token(std::string_view token) const {
  platform::MutexLock lock(folder_mutex_);
  if (!folder_ || folder_->token != token) return std::unexpected(ui::ui_error(kPickFolderAgain));
  return ResolvedFolder{folder_->path, folder_->exes};
}

std::expected<std::shared_ptr<std::atomic<bool>>, ui::UiError> PublishState::begin_push(std::string game_id) {
  // The flag is allocated outside the lock. When a push already runs, it is simply discarded.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  platform::MutexLock lock(push_mutex_);
  if (push_) return std::unexpected(ui::ui_error(kPushRunning));
  push_ = PushState{flag, std::move(game_id)};
  return flag;
}

void PublishState::finish_push() {
  platform::MutexLock lock(push_mutex_);
  push_.reset();
}

void PublishState::cancel_push() {
  platform::MutexLock lock(push_mutex_);
  // Only the flag is set; push_ stays until finish_push, so begin_push keeps refusing until then.
  if (push_) push_->cancel->store(true);
}

std::optional<std::string> PublishState::running_push() const {
  platform::MutexLock lock(push_mutex_);
  if (!push_) return std::nullopt;
  return push_->game_id;
}

}  // namespace velmarix::publish
