#include "service/ended_sessions.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "content/write_file_atomic.hpp"
#include "platform/file.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "service/store_turn.hpp"

namespace velmarix::service {
namespace {

// Enough for sign-outs in a row; a session ended longer ago than that has
// been refused by the service since.
constexpr std::size_t kKept = 16;
constexpr std::size_t kLineSize = 65;

// Marks take a moment to write: a holder that keeps the marks' lock longer is
// stopped, and the mark is written without it rather than not at all.
constexpr auto kMarkLockWait = std::chrono::seconds(2);

std::optional<std::filesystem::path> marks_file(const TokenStore& store) {
  auto lock = store.lock_file();
  if (!lock || !*lock) return std::nullopt;
  std::filesystem::path path = **lock;
  path.replace_extension(".ended");
  return path;
}

std::vector<std::string> read_marks(const std::filesystem::path& path) {
  std::vector<std::string> marks;
  auto text = platform::read_small_file(path, kKept * kLineSize * 2);
  if (!text || !*text) return marks;
  std::string_view rest = **text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    marks.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return marks;
}

// The marks file is the client's own, as the lock file is: a folder or
// another entry that is not a file or a link at its name (which the write's
// rename cannot replace) is removed once.
content::Status write_marks(const std::filesystem::path& path, const std::string& text) {
  auto written = content::write_file_atomic(path, text, content::FileAccess::OwnerOnly);
  if (written) return written;
  auto kind = platform::entry_kind(path);
  if (!kind || (*kind != platform::EntryKind::Folder && *kind != platform::EntryKind::Other)) return written;
  const std::error_code removed =
      *kind == platform::EntryKind::Folder ? platform::remove_tree(path) : platform::remove_file(path);
  if (removed) return std::unexpected(content::DepotError::Io{path, removed});
  return content::write_file_atomic(path, text, content::FileAccess::OwnerOnly);
}

}  // namespace

content::Status mark_session_ended(const TokenStore& store, const StoredTokens& tokens) {
  auto path = marks_file(store);
  if (!path) return {};
  std::filesystem::path lock_path = *path;
  lock_path.replace_extension(".ended-lock");
  auto lock = platform::FileLock::acquire(lock_path, kMarkLockWait);
  std::vector<std::string> marks = read_marks(*path);
  const std::string name = session_name(tokens);
  if (std::find(marks.begin(), marks.end(), name) != marks.end()) return {};
  marks.push_back(name);
  if (marks.size() > kKept) marks.erase(marks.begin(), marks.end() - kKept);
  std::string text;
  for (const auto& mark : marks) text += mark + "\n";
  return write_marks(*path, text);
}

bool session_ended(const TokenStore& store, const StoredTokens& tokens) {
  auto path = marks_file(store);
  if (!path) return false;
  const std::vector<std::string> marks = read_marks(*path);
  return std::find(marks.begin(), marks.end(), session_name(tokens)) != marks.end();
}

}  // namespace velmarix::service
