/*
 * Makes a fresh unset cancel flag, derives the shown state, and clears an entry's error while
 * keeping the reason a refused update gives.
 */
#include "downloads/entry.hpp"

#include "downloads/download_errors.hpp"

namespace velmarix::downloads {

CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

InstallState Entry::shown_state() const {
  const auto* downloading = state.get_if<InstallState::Downloading>();
  // Only a Downloading state with at least one waiting fetch changes. Its progress is kept and
  // only the waiting mark is added.
  if (!downloading || network_waits == 0) return state;
  return InstallState::Downloading{.progress = downloading->progress, .waiting_for_network = true};
}

void Entry::clear_error_unless_update_refused() {
  if (error && error->code != kUpdateRefusedCode) error.reset();
}

}  // namespace velmarix::downloads
