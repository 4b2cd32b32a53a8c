/*
 * Reads and rewrites two JSON files. The job list holds lines of the form [[game_id, channel],
 * kind text], and the paused list holds [game_id, channel] pairs. Each save holds that file's
 * mutex, reads the whole file, edits it and writes it back atomically, so saves made through one
 * JobFiles object do not lose each other's changes. A missing or malformed file reads as empty,
 * and the next save replaces it. Failed writes are ignored.
 */
#include "downloads/job_files.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

#include "content/write_file_atomic.hpp"
#include "downloads/state_file.hpp"

namespace velmarix::downloads {
namespace {

namespace fs = std::filesystem;

std::optional<JobKey> key_of(const nlohmann::json& value) {
  // Only an array of exactly two strings is a key. Anything else gives nullopt, which makes the
  // readers reject the whole file.
  if (!value.is_array() || value.size() != 2 || !value[0].is_string() || !value[1].is_string()) return std::nullopt;
  return JobKey{value[0].get<std::string>(), value[1].get<std::string>()};
}

nlohmann::json key_json(const JobKey& key) { return nlohmann::json::array({key.game_id, key.channel}); }

std::string compact(const nlohmann::json& value) {
  // Indent -1 writes one line. replace turns invalid UTF-8 into U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::vector<JobLine> read_jobs(const fs::path& path) {
  const auto value = read_json_file(path);
  if (!value || !value->is_array()) return {};
  std::vector<JobLine> out;
  for (const auto& element : *value) {
    // A single malformed element discards the whole list, not just that element.
    if (!element.is_array() || element.size() != 2 || !element[1].is_string()) return {};
    auto key = key_of(element[0]);
    if (!key) return {};
    out.push_back(JobLine{std::move(*key), element[1].get<std::string>()});
  }
  return out;
}

std::vector<JobKey> read_paused(const fs::path& path) {
  const auto value = read_json_file(path);
  if (!value || !value->is_array()) return {};
  std::vector<JobKey> out;
  for (const auto& element : *value) {
    auto key = key_of(element);
    if (!key) return {};
    out.push_back(std::move(*key));
  }
  return out;
}

std::string jobs_to_json(const std::vector<JobLine>& jobs) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& line : jobs) out.push_back(nlohmann::json::array({key_json(line.key), line.kind}));
  return compact(out);
}

std::string paused_to_json(const std::vector<JobKey>& keys) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& key : keys) out.push_back(key_json(key));
  return compact(out);
}

JobFiles::JobFiles(fs::path jobs_path, fs::path paused_path)
    : jobs_path_(std::move(jobs_path)), paused_path_(std::move(paused_path)) {}

void JobFiles::save_job(const JobKey& key, JobKind kind) {
  platform::MutexLock lock(jobs_mutex_);
  auto jobs = read_jobs(jobs_path_);
  const auto before = jobs.size();
  std::erase_if(jobs, [&](const JobLine& line) { return line.key == key; });
  // Install, Update and Repair put the key's line last and drop any earlier line for the key.
  // Verify and None only remove it. For example, save_job(key, Verify) deletes an "update" line
  // for key.
  if (kind == JobKind::Install || kind == JobKind::Update || kind == JobKind::Repair) {
    jobs.push_back(JobLine{key, std::string(job_kind_name(kind))});
  } else if (jobs.size() == before) {
    // Nothing was removed and nothing was added, so the file is left untouched.
    return;
  }
  (void)content::write_file_atomic(jobs_path_, jobs_to_json(jobs));
}

void JobFiles::mark_uninstall(const JobKey& key) {
  platform::MutexLock lock(jobs_mutex_);
  auto jobs = read_jobs(jobs_path_);
  JobLine line{key, std::string(kUninstallLine)};
  // An identical uninstall line already exists, so repeated calls keep a single line. Lines of
  // other kinds for the same key stay.
  if (std::ranges::find(jobs, line) != jobs.end()) return;
  jobs.push_back(std::move(line));
  (void)content::write_file_atomic(jobs_path_, jobs_to_json(jobs));
}

void JobFiles::save_paused(const JobKey& key, bool paused) {
  platform::MutexLock lock(paused_mutex_);
  auto keys = read_paused(paused_path_);
  const auto before = keys.size();
  // Removes every copy of the key. Pausing again therefore moves the key to the end instead of
  // duplicating it.
  std::erase(keys, key);
  if (paused) {
    keys.push_back(key);
  } else if (keys.size() == before) {
    // Unpausing a key that is not listed writes nothing.
    return;
  }
  (void)content::write_file_atomic(paused_path_, paused_to_json(keys));
}

}  // namespace velmarix::downloads
