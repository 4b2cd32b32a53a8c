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

std::vector<RenewalMark> read_renewals(const std::filesystem::path& path, std::size_t kept = kRenewalsKept) {
  std::vector<RenewalMark> marks;
  auto text = platform::read_small_file(path, kept * kRenewalLineSize * 2);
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

// The lines of the refresh tokens sent: enough for every renewal of a day
// with the keyring locked throughout. Lines of the sessions marked longest
// ago go first; the first line of a session, the token its store holds,
// goes last.
constexpr std::size_t kSentKept = 64;

std::string sent_digest(const StoredTokens& tokens) { return base::blake3_hex("sent:" + tokens.refresh_token); }

std::string text_of(const std::vector<RenewalMark>& marks) {
  std::string text;
  for (const auto& m : marks) text += m.session + " " + m.digest + "\n";
  return text;
}

// The sent lines without those taken back; the file goes with the last.
content::Status rewrite_sent(const std::filesystem::path& path, const std::vector<RenewalMark>& marks) {
  if (!marks.empty()) return content::write_file_atomic(path, text_of(marks), content::FileAccess::OwnerOnly);
  if (const std::error_code removed = platform::remove_file(path);
      removed && removed != std::errc::no_such_file_or_directory) {
    return std::unexpected(content::DepotError::Io{path, removed});
  }
  return {};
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
  // this process's too: without the line the store and the lasting lines
  // alone tell. The file goes when it cannot be written without the line either.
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
  const std::string name = session_name(tokens);
  if (auto lasting = store.lasting_spent_file()) {
    const std::string digest = sent_digest(tokens);
    for (const auto& m : read_renewals(*lasting, kSentKept)) {
      if (m.session == name && m.digest == digest) return true;
    }
  }
  auto path = renewals_file(store);
  if (!path) return false;
  for (const auto& m : read_renewals(*path)) {
    if (m.session == name) return m.digest != renewal_digest(tokens);
  }
  return false;
}

content::Status mark_sending(const TokenStore& store, const StoredTokens& tokens) {
  auto path = store.lasting_spent_file();
  if (!path) return {};
  std::vector<RenewalMark> marks = read_renewals(*path, kSentKept);
  RenewalMark line{session_name(tokens), sent_digest(tokens)};
  if (std::find_if(marks.begin(), marks.end(), [&](const RenewalMark& m) {
        return m.session == line.session && m.digest == line.digest;
      }) != marks.end()) {
    return {};
  }
  marks.push_back(std::move(line));
  while (marks.size() > kSentKept) {
    // The oldest line that is not the first of its session.
    auto drop = marks.begin();
    for (auto m = marks.begin(); m != marks.end(); ++m) {
      if (std::find_if(marks.begin(), m, [&](const RenewalMark& o) { return o.session == m->session; }) != m) {
        drop = m;
        break;
      }
    }
    marks.erase(drop);
  }
  return content::write_file_atomic(*path, text_of(marks), content::FileAccess::OwnerOnly);
}

void unmark_sending(const TokenStore& store, const StoredTokens& tokens) {
  auto path = store.lasting_spent_file();
  if (!path) return;
  std::vector<RenewalMark> marks = read_renewals(*path, kSentKept);
  const std::string name = session_name(tokens);
  const std::string digest = sent_digest(tokens);
  if (std::erase_if(marks, [&](const RenewalMark& m) { return m.session == name && m.digest == digest; }) == 0) return;
  (void)rewrite_sent(*path, marks);
}

void forget_sent(const TokenStore& store, const StoredTokens& saved) {
  auto path = store.lasting_spent_file();
  if (!path) return;
  std::vector<RenewalMark> marks = read_renewals(*path, kSentKept);
  const std::string name = session_name(saved);
  if (std::erase_if(marks, [&](const RenewalMark& m) { return m.session == name; }) == 0) return;
  (void)rewrite_sent(*path, marks);
}

}  // namespace velmarix::service
