/*
 * Hashes JobKeys for hashed containers, builds keys from string views, and gives each JobKind the
 * text the job files store.
 */
#include "downloads/job.hpp"

#include <functional>

namespace velmarix::downloads {

std::size_t JobKeyHash::operator()(const JobKey& key) const noexcept {
  const std::size_t a = std::hash<std::string>{}(key.game_id);
  const std::size_t b = std::hash<std::string>{}(key.channel);
  // A boost-style hash_combine. Shifting a into the mix makes (x, y) and (y, x) usually hash
  // differently.
  return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

JobKey job_key(std::string_view game_id, std::string_view channel) {
  return JobKey{std::string(game_id), std::string(channel)};
}

std::string_view job_kind_name(JobKind kind) {
  switch (kind) {
    case JobKind::Install:
      return "install";
    case JobKind::Update:
      return "update";
    case JobKind::Repair:
      return "repair";
    case JobKind::Verify:
      return "verify";
    case JobKind::None:
      // None, and any value outside the named kinds, ends up as "none".
      break;
  }
  return "none";
}

}  // namespace velmarix::downloads
