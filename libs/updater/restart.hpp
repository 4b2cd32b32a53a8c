#pragma once
// The restart into a downloaded update: it goes ahead only when no game runs,
// no game folder is being verified or removed, and no download is under way
// unless the user confirmed that downloads may be interrupted.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "updater/client_updater.hpp"

namespace velmarix::updater {

// One element of the install list as the restart reads it: the game's title
// and the "status" tag of its install state ("queued", "downloading", ...).
struct InstallItem {
  std::string title;
  std::string state;
};

struct Blockers {
  std::vector<std::string> running;
  std::vector<std::string> writing;
  std::uint64_t downloads = 0;
};

// The successful answer of a restart request. A restart that goes ahead never
// returns, so `Restarting` exists in the answer's format only.
struct Restarting {};
struct Blocked {
  Blockers blockers;
};
using RestartOutcome = std::variant<Restarting, Blocked>;

// A failure of the request, as the command answers it.
struct RestartFailure {
  std::string code;  // "no_update_ready" or "other"
  std::string text;
};

// What the restart needs of the rest of the client. Every call may block.
class RestartHost {
 public:
  virtual ~RestartHost() = default;
  // The install list (`Manager::installs`) and the writing list
  // (`Manager::restart_blockers`).
  virtual std::vector<InstallItem> installs() = 0;
  virtual std::vector<std::string> writing() = 0;
  // Stops the download manager's worker once its current job has stopped.
  virtual void stop_downloads() = 0;
  // Lets the download manager's worker run again after a failed install.
  virtual void resume_downloads() = 0;
  // Sends the queued telemetry; its outcome is ignored.
  virtual void flush_telemetry() = 0;
};

// Puts a downloaded release in place of the running client.
class Installer {
 public:
  virtual ~Installer() = default;
  // Installs the release and starts the new client in place of this process;
  // returns only on failure, with a display text.
  virtual std::expected<void, std::string> install_and_restart(const FoundRelease& release, std::string_view bytes) = 0;
  // The client's folder when it is not the client's own: installing would
  // replace what others put there, so the updater stays disabled. None when
  // installing can go ahead.
  virtual std::optional<std::filesystem::path> foreign_folder() const { return std::nullopt; }
  // The client's folder when no update can take its place (its parent
  // folder cannot be changed by this user, or is read-only), and why: the
  // client must then be updated the way it was installed. None when it can.
  struct UnchangeableFolder {
    std::filesystem::path folder;
    std::string why;  // the system's text
  };
  virtual std::optional<UnchangeableFolder> unchangeable_folder() const { return std::nullopt; }
};

// The waits of the quiesce, a seam for tests.
struct QuiesceClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;
};

Blockers count_restart_blockers(const std::vector<InstallItem>& installs, std::vector<std::string> writing);

std::string serialize_restart_outcome(const RestartOutcome& outcome);

// Lets the download manager come to rest (at most 10 s for a download, 600 s
// for a folder being written) and sends the queued telemetry.
void quiesce_for_restart(RestartHost& host, const QuiesceClock& clock);

// The whole request; `installs` and `writing` are read by the caller just
// before. Blocking: runs on the pool for blocking work.
std::expected<RestartOutcome, RestartFailure> restart_into_update(ClientUpdater& updater, RestartHost& host,
                                                                  Installer& installer,
                                                                  const std::vector<InstallItem>& installs,
                                                                  std::vector<std::string> writing, bool confirm,
                                                                  const QuiesceClock& clock = {});

}  // namespace velmarix::updater
