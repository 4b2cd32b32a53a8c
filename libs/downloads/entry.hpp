#pragma once
// Entry: the download manager's record of one game on one channel, and
// GameRef, the game as the interface names it. An Entry lives in the
// manager's state and is read and written only under the manager's state
// mutex; the one exception is `cancel`, a flag shared with the running job,
// which the install engine's threads read without a lock.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "downloads/install_state.hpp"
#include "downloads/job.hpp"
#include "ui/ui_error.hpp"

namespace velmarix::downloads {

struct GameRef {
  std::string id;
  std::string slug;
  std::string title;

  bool operator==(const GameRef&) const = default;
};

// What a pause or cancel asked of the running job; the runner reads it once
// the install engine has stopped.
enum class StopRequest : std::uint8_t { None = 0, Pause = 1, Cancel = 2 };

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

CancelFlag new_cancel_flag();

struct Entry {
  GameRef game;
  std::string channel;
  std::filesystem::path dir;
  std::optional<std::string> version;   // of the build in place
  std::optional<std::string> build_id;  // of the build in place
  std::optional<ui::UiError> error;     // the last failure of a job
  InstallState state;
  // Every queued job gets a fresh flag; a job that still runs keeps its own.
  CancelFlag cancel = new_cancel_flag();
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t bytes_per_second = 0;
  // Pauses since the last job that ended well.
  std::uint32_t pause_count = 0;
  StopRequest stop = StopRequest::None;
  // The job queued, running or paused for this game.
  JobKind kind = JobKind::None;
  // Set while an uninstall removes the folder: nothing else may write there
  // or start the game until it ends.
  bool uninstalling = false;
  // Fetches of the running job that wait for the network; while there are
  // any, a downloading entry shows that it waits.
  std::uint32_t network_waits = 0;

  JobKey key() const { return JobKey{game.id, channel}; }
  // The progress a pause shows: bytes_done / bytes_total, at most 1.
  double pause_progress() const { return fraction(bytes_done, bytes_total); }
  // The state as the install list shows it.
  InstallState shown_state() const;
  // Clears the error for a Play or a verify, but not the reason a refused
  // update gives: neither puts in place the build that would answer it, and
  // the installed record keeps it for the next start.
  void clear_error_unless_update_refused();
};

}  // namespace velmarix::downloads
