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

// Adds `name` to the marks at `path`, under the marks' own lock beside it.
content::Status add_mark(const std::filesystem::path& path, const std::string& name) {
  auto lock = platform::FileLock::acquire(path.string() + "-lock", kMarkLockWait);
  std::vector<std::string> marks = read_marks(path);
  if (std::find(marks.begin(), marks.end(), name) != marks.end()) return {};
  marks.push_back(name);
  if (marks.size() > kKept) marks.erase(marks.begin(), marks.end() - kKept);
  std::string text;
  for (const auto& mark : marks) text += mark + "\n";
  return write_marks(path, text);
}

bool has_mark(const std::filesystem::path& path, const std::string& name) {
  const std::vector<std::string> marks = read_marks(path);
  return std::find(marks.begin(), marks.end(), name) != marks.end();
}

}  // namespace

content::Status mark_session_ended(const TokenStore& store, const StoredTokens& tokens) {
  const std::string name = session_name(tokens);
  content::Status marked;
  if (auto path = marks_file(store)) marked = add_mark(*path, name);
  if (auto lasting = store.lasting_ends_file()) {
    auto kept = add_mark(*lasting, name);
    if (marked && !kept) marked = std::move(kept);
  }
  return marked;
}

bool session_ended(const TokenStore& store, const StoredTokens& tokens) {
  const std::string name = session_name(tokens);
  if (auto path = marks_file(store); path && has_mark(*path, name)) return true;
  auto lasting = store.lasting_ends_file();
  return lasting && has_mark(*lasting, name);
}

std::vector<std::string> lasting_ends(const TokenStore& store) {
  auto lasting = store.lasting_ends_file();
  if (!lasting) return {};
  return read_marks(*lasting);
}

content::Status forget_lasting_ends(const TokenStore& store, const std::vector<std::string>& names) {
  auto lasting = store.lasting_ends_file();
  if (!lasting || names.empty()) return {};
  // Called with the token cache locked (VaultTokenStore::clear), under which
  // no lock of ours is waited for: a sign-out marking now holds it for a
  // moment, and the marks, of sessions whose tokens are gone, stay until
  // the next clear.
  auto lock = platform::FileLock::acquire(lasting->string() + "-lock", std::chrono::milliseconds(0));
  if (!lock) return {};
  std::vector<std::string> marks = read_marks(*lasting);
  const auto gone = [&names](const std::string& mark) {
    return std::find(names.begin(), names.end(), mark) != names.end();
  };
  const auto before = marks.size();
  std::erase_if(marks, gone);
  if (marks.size() == before) return {};
  if (marks.empty()) {
    const std::error_code removed = platform::remove_file(*lasting);
    if (removed) return std::unexpected(content::DepotError::Io{*lasting, removed});
    return {};
  }
  std::string text;
  for (const auto& mark : marks) text += mark + "\n";
  return write_marks(*lasting, text);
}

}  // namespace velmarix::service
