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
#include <future>
#include <memory>
#include <thread>

#include "platform/mutex.hpp"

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

// The vault store of one process, whose saves wait, once held, until the
// test lets them go: a moment between a renewal's last look at the vault
// and its save, stretched.
class HeldSaves final : public service::TokenStore {
 public:
  explicit HeldSaves(std::shared_ptr<service::VaultTokenStore> vault) : vault_(std::move(vault)) {}

  void hold() {
    platform::MutexLock lock(mutex_);
    held_ = true;
  }
  // Waits (two minutes at most) for a save to come and wait.
  bool wait_for_save() {
    platform::MutexLock lock(mutex_);
    return changed_.wait_for(mutex_, std::chrono::minutes(2), [this]() REQUIRES(mutex_) { return waiting_; });
  }
  void let_go() {
    platform::MutexLock lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

  content::Result<std::optional<service::StoredTokens>> load(service::AskUser ask) override {
    return vault_->load(ask);
  }
  content::Result<Look> look(service::AskUser ask) override { return vault_->look(ask); }
  content::Status save(const service::StoredTokens& tokens, service::AskUser ask) override {
    {
      platform::MutexLock lock(mutex_);
      waiting_ = held_;
      changed_.notify_all();
      changed_.wait(mutex_, [this]() REQUIRES(mutex_) { return !held_; });
      waiting_ = false;
    }
    return vault_->save(tokens, ask);
  }
  content::Status clear(service::AskUser ask) override { return vault_->clear(ask); }
  content::Status reachable() override { return vault_->reachable(); }
  std::uint64_t changes() const override { return vault_->changes(); }
  content::Result<std::optional<std::filesystem::path>> lock_file() const override { return vault_->lock_file(); }

 private:
  std::shared_ptr<service::VaultTokenStore> vault_;
  platform::Mutex mutex_;
  platform::CondVar changed_;
  bool held_ GUARDED_BY(mutex_) = false;
  bool waiting_ GUARDED_BY(mutex_) = false;
};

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

// A sign-in in another process that could not wait for a renewal's turn
// (the renewal waits for the service) saves its session under the store's
// save lock, which the renewal holds from its last look at the vault to its
// save: the sign-in comes after that save, and its session is the one the
// vault keeps, where it was overwritten by the renewal of the old one.
TEST_F(KeyringRenewalTest, a_sign_in_that_gave_up_its_wait_never_lands_between_a_renewals_look_and_its_save) {
  auto held = std::make_shared<HeldSaves>(vault());
  auto renewing = f.stored(held);
  ASSERT_TRUE(service::dev_login(*renewing, kPlayerEmail, testing::kInstallId, "launcher"));
  held->hold();
  auto renewal = std::async(std::launch::async, [&] { return service::valid_access_token(*renewing, true); });
  ASSERT_TRUE(held->wait_for_save());

  // The other process waits for the turn a moment only.
  service::ApiClientOptions options;
  options.user_lock_wait = std::chrono::milliseconds(200);
  auto other = service::new_api_client(f.service().api_base(), "velmarix-client/test",
                                       {service::Credentials::Stored{vault()}}, options);
  ASSERT_TRUE(other);
  auto sign_in = std::async(std::launch::async, [&] {
    return service::dev_login(**other, kCreatorEmail, testing::kInstallId, "launcher");
  });
  // Where nothing keeps it apart, the sign-in is done in a moment; kept
  // apart, it waits for the renewal, which goes on after this.
  (void)sign_in.wait_for(std::chrono::seconds(5));
  held->let_go();
  auto renewed = renewal.get();
  EXPECT_TRUE(renewed) << describe(renewed.error());
  auto signed_in = sign_in.get();
  ASSERT_TRUE(signed_in) << describe(signed_in.error());

  auto kept = in_vault();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->access_token, signed_in->access_token);
  EXPECT_EQ(kept->account, signed_in->user.id);
}

}  // namespace
}  // namespace velmarix::local_service
