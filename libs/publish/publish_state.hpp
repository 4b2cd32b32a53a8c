#pragma once
// PublishState: the client's publishing state: the build folder the user
// picked last, remembered under the token a publication names it by, and the
// one running publication with its cancel flag. Nothing of it is written to
// disk.
//
// Thread-safety: every member may be called from any thread. `folder_mutex_`
// guards `folder_` and `push_mutex_` guards `push_`; each is held only for a
// copy or a swap inside one call and the two are never held together, nor
// while a publication runs or an event is sent.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.hpp"
#include "publish/picked_folder.hpp"
#include "ui/ui_error.hpp"

namespace velmarix::publish {

struct RememberedFolder {
  std::string token;
  std::filesystem::path path;  // as the dialog returned it
  std::vector<std::string> exes;
};

struct PushState {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::string game_id;
};

// The folder a token resolves to.
struct ResolvedFolder {
  std::filesystem::path path;
  std::vector<std::string> exes;
};

class PublishState {
 public:
  // Replaces any earlier pick.
  void remember_picked_folder(std::filesystem::path folder, const PickedFolder& picked) EXCLUDES(folder_mutex_);
  void forget_picked_folder() EXCLUDES(folder_mutex_);
  // Where the remembered folder is, for the next pick to start beside it.
  std::optional<std::filesystem::path> picked_folder_path() const EXCLUDES(folder_mutex_);
  // The remembered folder when `token` is its token, else
  // "pick_folder_again". The folder stays remembered.
  std::expected<ResolvedFolder, ui::UiError> resolve_folder_token(std::string_view token) const EXCLUDES(folder_mutex_);

  // Tests and sets under one lock: a new cancel flag when nothing runs, else
  // "push_running" and nothing changes.
  std::expected<std::shared_ptr<std::atomic<bool>>, ui::UiError> begin_push(std::string game_id) EXCLUDES(push_mutex_);
  // Nothing runs any more; the flag is released, not set.
  void finish_push() EXCLUDES(push_mutex_);
  // Sets the running publication's flag; nothing when none runs.
  void cancel_push() EXCLUDES(push_mutex_);
  // The running publication's game id.
  std::optional<std::string> running_push() const EXCLUDES(push_mutex_);

 private:
  mutable platform::Mutex folder_mutex_;
  std::optional<RememberedFolder> folder_ GUARDED_BY(folder_mutex_);
  mutable platform::Mutex push_mutex_;
  std::optional<PushState> push_ GUARDED_BY(push_mutex_);
};

}  // namespace velmarix::publish
