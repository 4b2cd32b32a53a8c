#include "service/sealed_renewal.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/testing/temp_dir.hpp"
#include "service/store_turn.hpp"

namespace velmarix::service {
namespace {

constexpr std::string_view kEntry = "launcher@http://127.0.0.1:1";

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What an attacker who can read the state folder sees: names and digests,
// no token and no key; and no one else may read even that.
TEST(SealedRenewal, the_file_holds_no_token_in_the_clear_and_is_the_owners_alone) {
  platform::testing::TempDir dir;
  const auto path = dir.path() / "vault.renewal";
  const StoredTokens held{"access-0", 100, "refresh-0", "u-1", new_session_id(), new_renewal_key()};
  StoredTokens renewal{"access-1", 200, "refresh-1", "u-1", held.session, held.renewal_key};
  ASSERT_TRUE(seal_renewal(path, kEntry, renewal, held.refresh_token));

  const std::string text = read_all(path);
  for (const std::string& secret :
       {renewal.access_token, renewal.refresh_token, held.refresh_token, *renewal.renewal_key}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_EQ(unseal_renewal(path, kEntry, held), renewal);
}

// It opens only for the tokens it replaces, with their key, for the entry it
// was made for: a file left from another session or an older renewal, moved
// to another entry, or changed, gives nothing.
TEST(SealedRenewal, opens_only_against_the_tokens_it_replaces) {
  platform::testing::TempDir dir;
  const auto path = dir.path() / "vault.renewal";
  const StoredTokens held{"access-0", 100, "refresh-0", "u-1", new_session_id(), new_renewal_key()};
  const StoredTokens renewal{"access-1", 200, "refresh-1", "u-1", held.session, held.renewal_key};
  ASSERT_TRUE(seal_renewal(path, kEntry, renewal, held.refresh_token));

  struct Case {
    const char* what;
    StoredTokens held;
    std::string_view entry;
  };
  StoredTokens other_session = held;
  other_session.session = new_session_id();
  StoredTokens later = held;
  later.refresh_token = "refresh-2";
  StoredTokens other_key = held;
  other_key.renewal_key = new_renewal_key();
  StoredTokens keyless = held;
  keyless.renewal_key.reset();
  for (const Case& c : {Case{"another session", other_session, kEntry}, Case{"a later renewal", later, kEntry},
                        Case{"another key", other_key, kEntry}, Case{"no key", keyless, kEntry},
                        Case{"another entry", held, "launcher@http://127.0.0.1:2"}}) {
    EXPECT_EQ(unseal_renewal(path, c.entry, c.held), std::nullopt) << c.what;
  }

  std::string text = read_all(path);
  const auto sealed = text.find("\"sealed\":\"") + 10;
  text[sealed + 4] = text[sealed + 4] == 'A' ? 'B' : 'A';
  std::ofstream(path, std::ios::trunc) << text;
  EXPECT_EQ(unseal_renewal(path, kEntry, held), std::nullopt);
  EXPECT_EQ(unseal_renewal(dir.path() / "none", kEntry, held), std::nullopt);
}

// The session and the spent token's digest are bound into the seal, not
// only checked in the clear: a file whose clear-text fields were edited to
// name other tokens (with the same key) still opens for none of them.
TEST(SealedRenewal, clear_text_edited_to_name_other_tokens_does_not_open) {
  platform::testing::TempDir dir;
  const auto path = dir.path() / "vault.renewal";
  const StoredTokens held{"access-0", 100, "refresh-0", "u-1", new_session_id(), new_renewal_key()};
  const StoredTokens renewal{"access-1", 200, "refresh-1", "u-1", held.session, held.renewal_key};
  ASSERT_TRUE(seal_renewal(path, kEntry, renewal, held.refresh_token));
  const std::string ours = read_all(path);
  const auto field = [](const std::string& text, const std::string& name) {
    const auto start = text.find("\"" + name + "\":\"") + name.size() + 4;
    return std::pair{start, text.find('"', start) - start};
  };

  StoredTokens other_session = held;
  other_session.session = new_session_id();
  StoredTokens later = held;
  later.refresh_token = "refresh-2";
  for (const auto& [what, other] : {std::pair{"another session", other_session}, std::pair{"a later renewal", later}}) {
    // The clear text a genuine file for those tokens carries.
    StoredTokens theirs = renewal;
    theirs.session = other.session;
    ASSERT_TRUE(seal_renewal(path, kEntry, theirs, other.refresh_token));
    const std::string genuine = read_all(path);
    std::string edited = ours;
    for (const char* name : {"spent", "session"}) {
      const auto [at, size] = field(edited, name);
      const auto [from, length] = field(genuine, name);
      edited.replace(at, size, genuine.substr(from, length));
    }
    ASSERT_NE(edited, ours) << what;
    std::ofstream(path, std::ios::trunc) << edited;
    EXPECT_EQ(unseal_renewal(path, kEntry, other), std::nullopt) << what;
    // The genuine file opens: what refuses the edited one is its seal.
    std::ofstream(path, std::ios::trunc) << genuine;
    EXPECT_EQ(unseal_renewal(path, kEntry, other), theirs) << what;
  }
}

}  // namespace
}  // namespace velmarix::service
