// The sign-in against a real desktop keyring (testing/with_keyring.sh: a
// private Secret Service whose unlock dialog cannot open, so it counts as
// dismissed), locked and unlocked as the user would from the desktop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/testing/app_fixture.hpp"
#include "platform/testing/keyring_probe.hpp"
#include "service/vault_token_store.hpp"

namespace velmarix::app {
namespace {

using nlohmann::json;
using testing::AppFixture;
using testing::FixtureOptions;

class KeyringSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELMARIX_KEYRING_TEST")) GTEST_SKIP() << "runs only inside with_keyring.sh";
    probe = platform::testing::KeyringProbe::start();
    ASSERT_TRUE(probe);
  }
  void TearDown() override {
    if (probe) (void)probe->unlock();
  }

  std::unique_ptr<platform::testing::KeyringProbe> probe;
};

// The client's own store for the fake service, holding `kept` to begin with.
FixtureOptions kept_in_the_vault(std::optional<service::StoredTokens> kept) {
  FixtureOptions o;
  o.token_store = [kept](const std::string& api_base) {
    auto store = std::make_shared<service::VaultTokenStore>("launcher", api_base);
    if (kept) {
      EXPECT_TRUE(store->save(*kept, service::AskUser::no));
    }
    return store;
  };
  return o;
}

json answer_json(const Answer& a) { return json::parse(a.json); }

// The user dismisses the keyring's question during a sign-in: the page hears
// that the keyring was not opened (not the Secret Service's own text), and the
// session the service made for it, which nothing keeps, is ended there.
TEST_F(KeyringSession, ASignInTheKeyringWasNotOpenedForSaysSoAndEndsItsSession) {
  AppFixture f(kept_in_the_vault(std::nullopt));
  ASSERT_TRUE(f.call("session").ok);  // the environment is known: the local sign-in is allowed
  ASSERT_TRUE(probe->lock());
  const Answer a = f.call("dev_sign_in", {{"email", "player@example.com"}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(answer_json(a)["code"], "keyring_not_opened") << a.json;
  const auto revokes = f.service.requests_to("POST", "/v1/auth/client/revoke");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0].header("Authorization"), "Bearer a-1");
  EXPECT_EQ(f.call("access_token").json, "null");
}

// Signed in, and the keyring locked when the client starts: signed out is
// what the window shows, and why: the sign-in waits in the locked keyring.
// Once the user opens it the sign-in is taken and the window told.
TEST_F(KeyringSession, ASignInKeptInALockedKeyringIsSaidAndTakenWhenItOpens) {
  AppFixture f(kept_in_the_vault(service::StoredTokens{"a-0", 4102444800, "r-0"}));
  ASSERT_TRUE(probe->lock());
  EXPECT_EQ(answer_json(f.call("session"))["signed_in"], false);
  // The second ask comes while the empty vault is still remembered, which
  // the event loop would answer from memory.
  for (int ask = 0; ask < 2; ++ask) {
    const Answer a = f.call("access_token");
    EXPECT_FALSE(a.ok) << a.json;
    EXPECT_EQ(answer_json(a)["code"], "keyring_locked") << a.json;
  }
  ASSERT_TRUE(probe->unlock());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::string token;
  while ((token = f.call("access_token").json) != R"("a-0")" && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(token, R"("a-0")");
  EXPECT_TRUE(f.shell->wait_for("session-changed", 1, std::chrono::seconds(120)));
  EXPECT_EQ(answer_json(f.call("session"))["signed_in"], true);
}

}  // namespace
}  // namespace velmarix::app
