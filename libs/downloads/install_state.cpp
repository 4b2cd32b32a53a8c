/*
 * Names each InstallState variant for the "status" text by its index in the variant, and computes
 * progress fractions capped at 1.
 */
#include "downloads/install_state.hpp"

#include <array>

namespace velmarix::downloads {

std::string_view InstallState::status() const {
  // This order must match the alternatives of Value. index() picks the name, so a reordering shows
  // wrong names.
  static constexpr std::array<std::string_view, 9> kNames = {"queued",    "downloading",  "paused",
                                                             "verifying", "installed",    "update_available",
                                                             "running",   "needs_repair", "uninstall_unfinished"};
  return kNames[value.index()];
}

double fraction(std::uint64_t done, std::uint64_t total) {
  // A total of 0 gives 0 instead of dividing by zero. fraction(150, 100) gives 1.5, which is
  // capped to 1.0.
  if (total == 0) return 0.0;
  const double f = static_cast<double>(done) / static_cast<double>(total);
  return f > 1.0 ? 1.0 : f;
}

}  // namespace velmarix::downloads
