#pragma once
// The two job files of the state folder:
//   jobs.json   the unfinished install, update and repair jobs, [[[G,C],K],...]
//               with K "install", "update" or "repair", and the uninstalls
//               under way, with K "uninstall" beside any job line of the same
//               game. A repair is kept so that one resumed after a restart
//               still hashes every file: its pending record alone would make
//               it an update, which trusts a file's size and time;
//   paused.json the games the user paused, [[G,C],...].
// Both are compact JSON, rewritten whole through write_file_atomic. A file that
// is missing, unreadable or not exactly of its shape reads as an empty list.
//
// JobFiles rewrites them one key at a time (read, change, write). Its two
// mutexes (`jobs_mutex_` for jobs.json, `paused_mutex_` for paused.json) each
// cover one whole rewrite, so two threads changing the same file never lose
// one of the two changes; they are never held together and no other lock is
// taken inside them. Write errors are dropped: the next change writes again.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "downloads/job.hpp"
#include "platform/mutex.hpp"

namespace velmarix::downloads {

// One element of jobs.json. The kind text is kept as read: a kind other than
// "install", "update" or "uninstall" is carried along but never matches.
inline constexpr std::string_view kUninstallLine = "uninstall";

struct JobLine {
  JobKey key;
  std::string kind;

  bool operator==(const JobLine&) const = default;
};

std::vector<JobLine> read_jobs(const std::filesystem::path& path);
std::vector<JobKey> read_paused(const std::filesystem::path& path);

std::string jobs_to_json(const std::vector<JobLine>& jobs);
std::string paused_to_json(const std::vector<JobKey>& keys);

class JobFiles {
 public:
  JobFiles(std::filesystem::path jobs_path, std::filesystem::path paused_path);

  // Removes the key from jobs.json, then appends it again for an install,
  // update or repair job (so it moves to the end). Other kinds only remove,
  // and write nothing when the key was not there.
  void save_job(const JobKey& key, JobKind kind) EXCLUDES(jobs_mutex_);
  // Adds an "uninstall" line for the key, keeping its other lines: an
  // uninstall that ends well takes the key away (save_job with no kind), and
  // one stopped on the way is known by it at the next start.
  void mark_uninstall(const JobKey& key) EXCLUDES(jobs_mutex_);
  // Removes the key from paused.json and appends it again when `paused`;
  // unpausing a key that is not there writes nothing.
  void save_paused(const JobKey& key, bool paused) EXCLUDES(paused_mutex_);

  const std::filesystem::path& jobs_path() const { return jobs_path_; }
  const std::filesystem::path& paused_path() const { return paused_path_; }

 private:
  const std::filesystem::path jobs_path_;
  const std::filesystem::path paused_path_;
  // They guard the files, not a field: nothing is GUARDED_BY them.
  platform::Mutex jobs_mutex_;
  platform::Mutex paused_mutex_;
};

}  // namespace velmarix::downloads
