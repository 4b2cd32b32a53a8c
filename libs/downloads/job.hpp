#pragma once
// The identity of one installed game on one channel (JobKey), the kinds of
// job the download worker runs (JobKind) and one element of its queue (Job).
// Plain values, copied freely between threads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmarix::downloads {

// (game id, channel), compared byte for byte; the same pair names a game in
// installs.json. Written in the job files as a JSON array of two strings.
struct JobKey {
  std::string game_id;
  std::string channel;

  bool operator==(const JobKey&) const = default;
};

struct JobKeyHash {
  std::size_t operator()(const JobKey& key) const noexcept;
};

JobKey job_key(std::string_view game_id, std::string_view channel);

// The values are part of the job files' meaning and of the interface's
// view of an entry; None marks an entry without a job.
enum class JobKind : std::uint8_t { Install = 0, Update = 1, Repair = 2, Verify = 3, None = 255 };

struct Job {
  JobKey key;
  JobKind kind = JobKind::Install;

  bool operator==(const Job&) const = default;
};

// "install", "update", "repair", "verify" or "none".
std::string_view job_kind_name(JobKind kind);

}  // namespace velmarix::downloads
