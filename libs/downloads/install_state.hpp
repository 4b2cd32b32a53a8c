#pragma once
// InstallState: the state of one game as the interface sees it, one of nine
// variants (the order is their number and the name is the "status" text of
// the install list). Plain value.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace velmarix::downloads {

struct InstallState {
  // A job waits in the queue.
  struct Queued {
    bool operator==(const Queued&) const = default;
  };
  // An install, update or repair job checks or transfers; progress 0 to 1.
  // `waiting_for_network`: a transfer failed or stalled and is tried again,
  // and none has received anything since.
  struct Downloading {
    double progress = 0;
    bool waiting_for_network = false;
    bool operator==(const Downloading&) const = default;
  };
  // A job is stopped and keeps its place in jobs.json.
  struct Paused {
    double progress = 0;
    bool operator==(const Paused&) const = default;
  };
  // Files are verified or placed, or a verify job runs.
  struct Verifying {
    bool operator==(const Verifying&) const = default;
  };
  struct Installed {
    std::string version;
    bool operator==(const Installed&) const = default;
  };
  // A newer build exists on the channel; download_bytes is what it costs.
  struct UpdateAvailable {
    std::string version;
    std::uint64_t download_bytes = 0;
    bool operator==(const UpdateAvailable&) const = default;
  };
  struct Running {
    bool operator==(const Running&) const = default;
  };
  // Files were found damaged or a repair failed.
  struct NeedsRepair {
    bool operator==(const NeedsRepair&) const = default;
  };
  // An uninstall began and did not end (the client was stopped during it, or
  // it failed): some of the game's files may be gone, and its records stay
  // so that uninstalling again finishes it.
  struct UninstallUnfinished {
    bool operator==(const UninstallUnfinished&) const = default;
  };

  using Value = std::variant<Queued, Downloading, Paused, Verifying, Installed, UpdateAvailable, Running, NeedsRepair,
                             UninstallUnfinished>;
  Value value;

  InstallState() : value(Queued{}) {}
  template <class V>
    requires std::is_constructible_v<Value, V&&>
  InstallState(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit from any variant

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }

  // "queued", "downloading", "paused", "verifying", "installed",
  // "update_available", "running", "needs_repair" or "uninstall_unfinished".
  std::string_view status() const;

  bool operator==(const InstallState&) const = default;
};

// done / total as a fraction, at most 1, and 0 when total is 0.
double fraction(std::uint64_t done, std::uint64_t total);

}  // namespace velmarix::downloads
