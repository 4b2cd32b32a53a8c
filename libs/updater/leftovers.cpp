#include "updater/leftovers.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/unicode.hpp"
#include "platform/dir_walk.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "updater/client_folder.hpp"
#include "updater/restart_guard.hpp"

namespace velmarix::updater {
namespace {

namespace fs = std::filesystem;

bool is_kind(const fs::path& path, platform::EntryKind kind) {
  return platform::entry_kind(path).value_or(platform::EntryKind::Missing) == kind;
}

// Removes what the marker of the client folder `client` names, each folder
// only once it is empty; answers whether all of it went. A folder without a
// marker of ours is left whole: nothing says what in it is the client's.
bool remove_listed(const fs::path& client) {
  auto listed = read_client_marker(client);
  if (!listed) return false;
  std::vector<fs::path> named;  // each folder before its contents
  auto walked = platform::walk_tree(client, [&](const platform::WalkEntry& entry) {
    if (listed->contains(entry.path.lexically_relative(client).generic_string())) named.push_back(entry.path);
    return true;
  });
  if (!walked) return false;
  bool all = true;
  for (auto it = named.rbegin(); it != named.rend(); ++it) {
    // A link or file is unlinked, a folder removed only when empty: what
    // someone else put into it keeps it.
    std::error_code ec;
    fs::remove(*it, ec);
    all = all && !ec;
  }
  if (!all) return false;
  std::error_code ec;
  fs::remove(client / kClientMarker, ec);
  return !ec;
}

// The entries of `work` other than its kWorkMarker; none when it cannot be listed.
std::optional<std::vector<fs::path>> contents(const fs::path& work) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(work, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename() != kWorkMarker) out.push_back(it->path());
  }
  if (ec) return std::nullopt;
  return out;
}

}  // namespace

void remove_working_folder(const fs::path& work) {
  auto entries = contents(work);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.filename() == kWorkClient && is_kind(entry, platform::EntryKind::Folder)) {
      std::error_code ec;
      if (remove_listed(entry)) fs::remove(entry, ec);
    } else {
      (void)platform::remove_tree(entry);
    }
  }
  // The folder goes only with nothing else left in it; its marker stays with
  // whatever stays, so that the next start looks again.
  auto left = contents(work);
  if (!left || !left->empty()) return;
  std::error_code ec;
  fs::remove(work / kWorkMarker, ec);
  fs::remove(work, ec);
}

void remove_updater_leftovers(const std::filesystem::path& folder, std::string_view package_name) {
  const std::string prefix = std::string(package_name) + "-";
  constexpr std::string_view kMarker = "-updater-";
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = base::to_valid_utf8(it->path().filename().native());
    if (name.size() < prefix.size() || !name.starts_with(prefix)) continue;
    // The prefix's closing "-" may be the first character of the marker.
    if (name.find(kMarker, prefix.size() - 1) == std::string::npos) continue;
    if (!is_kind(it->path(), platform::EntryKind::Folder)) continue;
    // A folder the updater did not make may hold anyone's files.
    if (!is_kind(it->path() / kWorkMarker, platform::EntryKind::File)) continue;
    // A new client on trial: its guard may yet need the previous client, so
    // the folder goes only once no guard holds the trial (a guard that died
    // lets its lock go).
    std::optional<platform::FileLock> trial;
    if (is_kind(it->path() / kWorkTrial, platform::EntryKind::File)) {
      auto held = platform::FileLock::acquire(it->path() / kWorkTrial, std::chrono::milliseconds(0));
      if (!held) continue;
      trial = std::move(*held);
    }
    remove_working_folder(it->path());
  }
}

}  // namespace velmarix::updater
