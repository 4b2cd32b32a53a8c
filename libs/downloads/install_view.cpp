/*
 * Converts an InstallState into the InstallStatus written as the install list's "state" object:
 * the status name plus only the fields its variant carries.
 */
#include "downloads/install_view.hpp"

#include <type_traits>
#include <variant>

namespace velmarix::downloads {

InstallStatus install_status(const InstallState& state) {
  InstallStatus out{.status = std::string(state.status())};
  // Queued, Verifying, Running, NeedsRepair and UninstallUnfinished match no branch, so every
  // optional stays empty and only "status" is written.
  std::visit(
      [&](const auto& s) {
    using S = std::decay_t<decltype(s)>;
    if constexpr (std::is_same_v<S, InstallState::Downloading>) {
      out.progress = s.progress;
      // Left empty when false, so the omit_if_empty field drops the key instead of writing false.
      if (s.waiting_for_network) out.waiting_for_network = true;
    } else if constexpr (std::is_same_v<S, InstallState::Paused>) {
      out.progress = s.progress;
    } else if constexpr (std::is_same_v<S, InstallState::Installed>) {
      out.version = s.version;
    } else if constexpr (std::is_same_v<S, InstallState::UpdateAvailable>) {
      out.download_bytes = s.download_bytes;
      out.version = s.version;
    }
      },
      state.value);
  return out;
}

}  // namespace velmarix::downloads
