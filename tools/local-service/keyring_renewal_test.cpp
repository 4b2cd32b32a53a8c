// Renewals of the sign-in while the desktop keyring that keeps it locks and
// opens, against the service's rotation of refresh tokens: a refresh token
// sent twice is taken for a replay and ends the session for every holder.
// The keyring is a real Secret Service (with_keyring.sh), locked and opened
// as the user would in the desktop's own tools; each ApiClient over its own
// vault store, made as the client makes it, stands for a process of the
// user.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "local-service/seed.hpp"
#include "local-service/testing/service_fixture.hpp"
#include "platform/testing/keyring_probe.hpp"
#include "service/endpoints.hpp"
#include "service/token_store.hpp"
#include "service/tokens.hpp"
#include "service/vault_token_store.hpp"

namespace velmarix::local_service {
namespace {

using testing::describe;
using testing::ServiceFixture;

class KeyringRenewalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELMARIX_KEYRING_TEST")) GTEST_SKIP() << "runs only inside with_keyring.sh";
    probe = platform::testing::KeyringProbe::start();
    ASSERT_TRUE(probe);
    ASSERT_TRUE(vault()->clear(service::AskUser::no));
  }
  void TearDown() override {
    if (!probe) return;
    EXPECT_TRUE(probe->unlock());
    EXPECT_TRUE(vault()->clear(service::AskUser::no));
  }

  // Looks at `done` until it holds, for two minutes at most: only a hang
  // takes that long.
  static bool eventually(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::shared_ptr<service::VaultTokenStore> vault() {
    return service::VaultTokenStore::shared_by_user_processes("launcher", f.service().api_base());
  }
  // A process of the user, on the service's clock.
  service::ApiClientPtr process() { return f.stored(vault()); }
  // What the vault holds now.
  std::optional<service::StoredTokens> in_vault() { return vault()->load(service::AskUser::no).value_or(std::nullopt); }

  ServiceFixture f;
  std::unique_ptr<platform::testing::KeyringProbe> probe;
};

// The token of a renewal whose save the locked keyring refused still goes
// out, and the renewed tokens reach the vault once the keyring opens, with no
// call of the window's: a process started afterwards renews with them, where
// it would otherwise send the spent refresh token and end the session.
TEST_F(KeyringRenewalTest, a_renewal_the_locked_keyring_refused_reaches_the_vault_once_it_opens) {
  auto window = process();
  ASSERT_TRUE(service::dev_login(*window, kPlayerEmail, testing::kInstallId, "launcher"));
  const auto signed_in = in_vault();
  ASSERT_TRUE(signed_in);
  f.advance(3600);
  ASSERT_TRUE(probe->lock());

  auto token = service::valid_access_token(*window, false);
  ASSERT_TRUE(token) << describe(token.error());
  ASSERT_TRUE(*token);
  EXPECT_NE(**token, signed_in->access_token);
  auto me = service::get_me(*window);
  EXPECT_TRUE(me) << describe(me.error());

  ASSERT_TRUE(probe->unlock());
  EXPECT_TRUE(eventually([&] {
    auto held = in_vault();
    return held && held->access_token == **token;
  }));
  auto later = process();
  f.advance(3600);
  auto renewed = service::get_me(*later);
  EXPECT_TRUE(renewed) << describe(renewed.error());
  auto still = service::get_me(*window);
  EXPECT_TRUE(still) << describe(still.error());
}

// Window B renews and saves; the keyring locks; window A's token comes due.
// A cannot read B's tokens, and must not send its own spent refresh token:
// it answers that the keyring is locked, sends nothing, and carries on with
// B's tokens once the keyring opens. The session lives on for both.
TEST_F(KeyringRenewalTest, a_window_holding_a_spent_refresh_token_waits_for_the_keyring_instead_of_sending_it) {
  auto a = process();
  auto b = process();
  ASSERT_TRUE(service::dev_login(*a, kPlayerEmail, testing::kInstallId, "launcher"));
  ASSERT_TRUE(service::get_me(*b));
  f.advance(3600);
  auto renewed = service::valid_access_token(*b, false);
  ASSERT_TRUE(renewed && *renewed);
  ASSERT_EQ(in_vault().value_or(service::StoredTokens{}).access_token, **renewed);
  ASSERT_TRUE(probe->lock());

  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "due");
    auto held = service::valid_access_token(*a, force);
    if (held) {
      ADD_FAILURE() << "answered " << (*held ? **held : "no token");
    } else {
      EXPECT_TRUE(service::keyring_locked(held.error())) << describe(held.error());
    }
  }
  auto me = service::get_me(*b);
  EXPECT_TRUE(me) << describe(me.error());

  ASSERT_TRUE(probe->unlock());
  EXPECT_TRUE(eventually([&] {
    auto token = service::valid_access_token(*a, false);
    return token && *token == **renewed;
  }));
  for (const auto* p : {&a, &b}) {
    auto again = service::get_me(**p);
    EXPECT_TRUE(again) << describe(again.error());
  }
}

// A window that has just found the vault empty learns of a sign-in in
// another process at once, not once its mark of the empty vault runs out:
// its clock stands still here, so that mark never would.
TEST_F(KeyringRenewalTest, a_sign_in_elsewhere_is_seen_at_once_by_a_window_that_found_the_vault_empty) {
  const std::uint64_t now = base::unix_now();
  service::ApiClientOptions options;
  options.clock = [now] { return now; };
  auto window = service::new_api_client(f.service().api_base(), "velmarix-client/test",
                                        {service::Credentials::Stored{vault()}}, options);
  ASSERT_TRUE(window);
  auto none = service::valid_access_token(**window, false);
  ASSERT_TRUE(none) << describe(none.error());
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_TRUE(service::known_signed_out(**window));

  auto other = process();
  ASSERT_TRUE(service::dev_login(*other, kPlayerEmail, testing::kInstallId, "launcher"));
  EXPECT_TRUE(eventually([&] { return !service::known_signed_out(**window); }));
  auto token = service::valid_access_token(**window, false);
  ASSERT_TRUE(token) << describe(token.error());
  EXPECT_EQ(*token, in_vault().value_or(service::StoredTokens{}).access_token);
}

}  // namespace
}  // namespace velmarix::local_service
