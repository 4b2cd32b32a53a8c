#include "service/latest_renewal.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/blake3.hpp"
#include "content/write_file_atomic.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "service/store_turn.hpp"

namespace velmarix::service {
namespace {

// Enough for the sessions of a few sign-ins in a row; an older session's
// renewal is no one's to send any more.
constexpr std::size_t kRenewalsKept = 16;
// A session's name (64 characters at most), a space, a 64-digit digest.
constexpr std::size_t kRenewalLineSize = 130;

struct RenewalMark {
  std::string session;
  std::string digest;
};

std::optional<std::filesystem::path> renewals_file(const TokenStore& store) {
  auto lock = store.lock_file();
  if (!lock || !*lock) return std::nullopt;
  std::filesystem::path path = **lock;
  path.replace_extension(".latest");
  return path;
}

// Of the refresh token, with a prefix of its own so that it never equals a
// session's name made of the same token.
std::string renewal_digest(const StoredTokens& tokens) { return base::blake3_hex("renewal:" + tokens.refresh_token); }

std::vector<RenewalMark> read_renewals(const std::filesystem::path& path) {
  std::vector<RenewalMark> marks;
  auto text = platform::read_small_file(path, kRenewalsKept * kRenewalLineSize * 2);
  if (!text || !*text) return marks;
  std::string_view rest = **text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    marks.push_back({std::string(line.substr(0, space)), std::string(line.substr(space + 1))});
  }
  return marks;
}

std::string text_of(const std::vector<RenewalMark>& marks) {
  std::string text;
  for (const auto& m : marks) text += m.session + " " + m.digest + "\n";
  return text;
}

}  // namespace

content::Status mark_latest_renewal(const TokenStore& store, const StoredTokens& tokens) {
  auto path = renewals_file(store);
  if (!path) return {};
  std::vector<RenewalMark> marks = read_renewals(*path);
  const std::string name = session_name(tokens);
  std::erase_if(marks, [&](const RenewalMark& m) { return m.session == name; });
  marks.push_back({name, renewal_digest(tokens)});
  if (marks.size() > kRenewalsKept) marks.erase(marks.begin(), marks.end() - kRenewalsKept);
  auto written = content::write_file_atomic(*path, text_of(marks), content::FileAccess::OwnerOnly);
  if (written) return written;
  // The line left at an older renewal would say that the refresh token this
  // renewal holds is spent, and hold up every later renewal of the session,
  // this process's too: without the line the store alone tells, as before
  // marks. The file goes when it cannot be written without the line either.
  marks.pop_back();
  if (!marks.empty() && content::write_file_atomic(*path, text_of(marks), content::FileAccess::OwnerOnly)) {
    return written;
  }
  if (const std::error_code removed = platform::remove_file(*path);
      removed && removed != std::errc::no_such_file_or_directory) {
    return std::unexpected(content::DepotError::Io{*path, removed});
  }
  return written;
}

bool renewed_since(const TokenStore& store, const StoredTokens& tokens) {
  auto path = renewals_file(store);
  if (!path) return false;
  const std::string name = session_name(tokens);
  for (const auto& m : read_renewals(*path)) {
    if (m.session == name) return m.digest != renewal_digest(tokens);
  }
  return false;
}

}  // namespace velmarix::service
