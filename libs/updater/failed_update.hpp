#pragma once
// The record of an update that did not start: the restart guard
// (restart_guard.hpp) writes it when it put the previous client back, and
// that client reads it at its start. While it holds, the updater says that
// the update did not start and does not download that release again: a
// release whose client ends at once would otherwise be installed, fail and
// be put back at every start. A later release is offered as usual, and so is
// the same one once the pause is over (its failure may have been the
// machine's, not the release's).
//
// Stateless; may be called from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmarix::updater {

// The record's name in the folder of the working folders (the work root).
inline constexpr std::string_view kFailedUpdateFile = "failed-update.json";

// How long a release that did not start is not offered again.
inline constexpr std::chrono::hours kFailedUpdatePause{24};

struct FailedUpdate {
  // Where the release failed: before it said it started, or after, when it
  // could not take the place of the client's folder.
  enum class Stage { Start, Exchange };

  std::string version;           // the release that did not start
  std::string previous_version;  // the client that was put back
  std::string reason;            // an English clause: why it was put back
  std::uint64_t failed_at = 0;   // unix seconds
  Stage stage = Stage::Start;
};

// Compact JSON: {"version", "previous_version", "reason", "failed_at",
// "stage"}, "stage" being "start" or "exchange" (a record without it is of
// the start).
std::string failed_update_to_json(const FailedUpdate& failed);

// The record at `path`; none when it is missing or not a record of this form.
std::optional<FailedUpdate> read_failed_update(const std::filesystem::path& path);

// The record at `path` as a start reads it at `now` (unix seconds): one dated
// after `now` (written before the clock was set back) counts as written
// `now`, and is rewritten so, so that the pause its message announces lasts a
// day from here rather than until that date and a day. None as
// read_failed_update.
std::optional<FailedUpdate> read_failed_update(const std::filesystem::path& path, std::uint64_t now);

// Whether the record still holds for a client of `current_version` at `now`
// (unix seconds): it was written for this very client, less than the pause
// ago (a clock set back counts as no time passed).
bool failed_update_holds(const FailedUpdate& failed, std::string_view current_version, std::uint64_t now);

// What the updater's status says while the record holds.
std::string failed_update_message(const FailedUpdate& failed);

}  // namespace velmarix::updater
