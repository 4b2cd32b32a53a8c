// Sign-outs against the service and the desktop keyring as they run: the
// tokens in a real Secret Service (testing/with_keyring.sh provides a private
// one), and the service answering as it does for the client.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "local-service/seed.hpp"
#include "local-service/testing/database_rows.hpp"
#include "local-service/testing/service_fixture.hpp"
#include "platform/testing/keyring_probe.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/endpoints.hpp"
#include "service/sign_out.hpp"
#include "service/testing/memory_token_store.hpp"
#include "service/tokens.hpp"
#include "service/vault_token_store.hpp"

namespace velmarix::local_service {
namespace {

using testing::ServiceFixture;

// Whether every session the service gave `email` is over.
bool all_sessions_revoked(const ServiceFixture& f, const std::string& email) {
  const auto rows = testing::database_rows(f.root() / "data" / "velmarix.db",
                                           "SELECT s.revoked FROM auth_sessions s JOIN users u ON u.id = s.user_id "
                                           "WHERE u.email = ?",
                                           {email});
  if (rows.empty()) ADD_FAILURE() << "no session of " << email;
  for (const auto& row : rows) {
    if (row[0] != "1") return false;
  }
  return true;
}

class SignOutKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    probe = platform::testing::KeyringProbe::start();
    if (!probe) GTEST_SKIP() << "runs only inside with_keyring.sh";
  }
  void TearDown() override {
    if (!probe) return;
    (void)probe->unlock();
    (void)vault()->clear(service::AskUser::no);
  }

  // A process of the user: its own store over the one keyring entry, the
  // lock and the state folder.
  std::shared_ptr<service::VaultTokenStore> vault() {
    return std::make_shared<service::VaultTokenStore>("launcher", f.service().api_base(), runtime.path(), state.path());
  }

  ServiceFixture f;
  platform::testing::TempDir runtime, state;
  std::unique_ptr<platform::testing::KeyringProbe> probe;
};

// A window left idle until its token expired; meanwhile another window signed
// in as another account. Signing out in the idle window ends its own session
// at the service, and the other window's session, which the keyring now
// holds, goes on.
TEST_F(SignOutKeyring, a_sign_out_in_an_idle_window_ends_its_own_session_and_not_the_one_signed_in_since) {
  auto idle = f.stored(vault());
  ASSERT_TRUE(service::dev_login(*idle, kPlayerEmail, testing::kInstallId, "launcher"));
  ASSERT_TRUE(service::get_me(*idle));
  f.advance(3601);
  auto other = f.stored(vault());
  ASSERT_TRUE(service::dev_login(*other, kCreatorEmail, testing::kInstallId, "launcher"));

  service::SignOut outcome = service::sign_out(*idle);
  EXPECT_TRUE(outcome.revoked) << outcome.revoked.error().message();
  EXPECT_TRUE(outcome.cleared) << outcome.cleared.error().message();
  EXPECT_TRUE(all_sessions_revoked(f, kPlayerEmail));
  EXPECT_FALSE(all_sessions_revoked(f, kCreatorEmail));
  auto me = service::get_me(*other);
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(me->email, kCreatorEmail);
  auto kept = vault()->load(service::AskUser::no);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->account, me->id);
}

// The token a sign-out revokes with is due, and its renewal cannot be saved:
// the keyring is locked. The revoke still goes out, with the renewed token,
// and the session ends at the service; what is left undone is the keyring's
// clear, which the sign-out reports as the keyring's, and which the next
// process does once the keyring opens.
TEST_F(SignOutKeyring, a_sign_out_whose_renewal_cannot_be_saved_still_ends_the_session) {
  auto window = f.stored(vault());
  ASSERT_TRUE(service::dev_login(*window, kPlayerEmail, testing::kInstallId, "launcher"));
  ASSERT_TRUE(service::get_me(*window));
  f.advance(3601);
  ASSERT_TRUE(probe->lock());
  service::SignOut outcome = service::sign_out(*window);
  ASSERT_TRUE(probe->unlock());
  EXPECT_TRUE(outcome.revoked) << outcome.revoked.error().message();
  ASSERT_FALSE(outcome.cleared);
  EXPECT_TRUE(service::VaultTokenStore::locked(outcome.cleared.error())) << outcome.cleared.error().message();
  EXPECT_TRUE(outcome.marked);
  EXPECT_TRUE(all_sessions_revoked(f, kPlayerEmail));

  auto next = f.stored(vault());
  auto token = service::valid_access_token(*next, false);
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(*token, std::nullopt);
  EXPECT_EQ(vault()->load(service::AskUser::no).value_or(std::nullopt), std::nullopt);
}

// A store whose reads fail unless the user may be asked, as a keyring whose
// first read at a window's start failed and which a sign-out's own question
// then opens.
class ReadableOnlyAskingStore final : public service::TokenStore {
 public:
  explicit ReadableOnlyAskingStore(service::StoredTokens tokens) : held_(std::move(tokens)) {}
  content::Result<std::optional<service::StoredTokens>> load(service::AskUser ask) override {
    if (ask == service::AskUser::no) return std::unexpected(content::DepotError::Other{"cannot read: it failed"});
    return held_.load(ask);
  }
  content::Status save(const service::StoredTokens& tokens, service::AskUser ask) override {
    return held_.save(tokens, ask);
  }
  content::Status clear(service::AskUser ask) override { return held_.clear(ask); }
  std::optional<service::StoredTokens> held() const { return held_.held(); }

 private:
  service::testing::MemoryTokenStore held_;
};

// A window that holds no tokens, as its read of the store failed: its
// sign-out neither revokes nor marks the stored session, which stays, and it
// says so instead of reporting the store cleared and the session marked.
TEST(SignOut, a_window_that_could_not_read_the_store_reports_the_stored_session_kept) {
  ServiceFixture f;
  auto signed_in = std::make_shared<service::testing::MemoryTokenStore>();
  ASSERT_TRUE(service::dev_login(*f.stored(signed_in), kPlayerEmail, testing::kInstallId, "launcher"));
  auto store = std::make_shared<ReadableOnlyAskingStore>(*signed_in->held());
  auto window = f.stored(store);
  ASSERT_FALSE(service::valid_access_token(*window, false));

  service::SignOut outcome = service::sign_out(*window);
  EXPECT_FALSE(outcome.revoked);
  ASSERT_FALSE(outcome.marked);
  EXPECT_NE(outcome.marked.error().message().find("cannot read: it failed"), std::string::npos);
  ASSERT_FALSE(outcome.cleared);
  EXPECT_NE(outcome.cleared.error().message().find("stays"), std::string::npos) << outcome.cleared.error().message();
  EXPECT_TRUE(store->held());
  EXPECT_FALSE(all_sessions_revoked(f, kPlayerEmail));
}

}  // namespace
}  // namespace velmarix::local_service
