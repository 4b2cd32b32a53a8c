#include "service/ended_sessions.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "base/blake3.hpp"
#include "content/write_file_atomic.hpp"
#include "platform/file.hpp"

namespace velmarix::service {
namespace {

// Enough for sign-outs in a row; a session ended longer ago than that has
// been refused by the service since.
constexpr std::size_t kKept = 16;
constexpr std::size_t kLineSize = 65;

std::optional<std::filesystem::path> marks_file(const TokenStore& store) {
  auto lock = store.lock_file();
  if (!lock || !*lock) return std::nullopt;
  std::filesystem::path path = **lock;
  path.replace_extension(".ended");
  return path;
}

std::string session_name(const StoredTokens& tokens) {
  if (!tokens.refresh_token.empty()) return base::blake3_hex("refresh:" + tokens.refresh_token);
  return base::blake3_hex("access:" + tokens.access_token);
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

}  // namespace

void mark_session_ended(const TokenStore& store, const StoredTokens& tokens) {
  auto path = marks_file(store);
  if (!path) return;
  std::vector<std::string> marks = read_marks(*path);
  const std::string name = session_name(tokens);
  if (std::find(marks.begin(), marks.end(), name) != marks.end()) return;
  marks.push_back(name);
  if (marks.size() > kKept) marks.erase(marks.begin(), marks.end() - kKept);
  std::string text;
  for (const auto& mark : marks) text += mark + "\n";
  (void)content::write_file_atomic(*path, text, content::FileAccess::OwnerOnly);
}

bool session_ended(const TokenStore& store, const StoredTokens& tokens) {
  auto path = marks_file(store);
  if (!path) return false;
  const std::vector<std::string> marks = read_marks(*path);
  return std::find(marks.begin(), marks.end(), session_name(tokens)) != marks.end();
}

}  // namespace velmarix::service
