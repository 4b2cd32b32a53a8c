#include "service/vault_token_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/secret_store.hpp"

namespace velmarix::service {
namespace {

// These tests need a Secret Service. testing/with_keyring.sh provides a
// private one and sets VELMARIX_KEYRING_TEST; without it they would write
// into the keyring of whoever runs them, so they skip.
class VaultTokenStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELMARIX_KEYRING_TEST")) GTEST_SKIP() << "runs only inside with_keyring.sh";
  }
};

const std::string kBase = "https://api.example.com";

TEST_F(VaultTokenStoreTest, saves_loads_replaces_and_clears_one_entry) {
  VaultTokenStore store("launcher", kBase);
  ASSERT_TRUE(store.clear());
  auto none = store.load();
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(*none);

  StoredTokens first{"a1", 1'800'000'000, "r1"};
  ASSERT_TRUE(store.save(first));
  auto loaded = store.load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, first);
  auto raw = platform::read_secret("Velmarix", "launcher@https://api.example.com");
  ASSERT_TRUE(raw && *raw);
  EXPECT_EQ(**raw, R"({"access_token":"a1","access_expires_at":1800000000,"refresh_token":"r1"})");

  StoredTokens second{"a2", 1'800'003'600, "r2"};
  ASSERT_TRUE(store.save(second));
  EXPECT_EQ(**store.load(), second);

  ASSERT_TRUE(store.clear());
  EXPECT_FALSE(*store.load());
  EXPECT_TRUE(store.clear());
}

TEST_F(VaultTokenStoreTest, the_entry_belongs_to_the_base_address) {
  VaultTokenStore plain("launcher", kBase), slashed("launcher", kBase + "//"),
      other("launcher", "http://localhost:8787");
  EXPECT_EQ(slashed.user(), "launcher@https://api.example.com");
  ASSERT_TRUE(plain.save({"a", 1, "r"}));
  ASSERT_TRUE(other.save({"b", 2, "s"}));
  EXPECT_EQ(slashed.load()->value().access_token, "a");
  EXPECT_EQ(other.load()->value().access_token, "b");
  ASSERT_TRUE(plain.clear());
  EXPECT_TRUE(other.load()->has_value());
  ASSERT_TRUE(other.clear());
}

TEST_F(VaultTokenStoreTest, a_foreign_secret_loads_as_signed_out_and_stays) {
  VaultTokenStore store("launcher", kBase);
  ASSERT_TRUE(platform::write_secret("Velmarix", store.user(), "not tokens"));
  auto loaded = store.load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(**platform::read_secret("Velmarix", store.user()), "not tokens");
  ASSERT_TRUE(store.clear());
}

TEST_F(VaultTokenStoreTest, tokens_over_the_size_limit_are_refused_and_the_old_ones_stay) {
  VaultTokenStore store("launcher", kBase);
  StoredTokens kept{"a", 1, "r"};
  ASSERT_TRUE(store.save(kept));
  // The JSON around an access token takes 61 units here; 1280 fit in all.
  const std::size_t room = VaultTokenStore::kMaxSecretUnits - 61;
  StoredTokens fits{std::string(room, 'x'), 1, "r"};
  ASSERT_TRUE(store.save(fits));
  EXPECT_EQ(**store.load(), fits);
  StoredTokens too_long{std::string(room + 1, 'x'), 1, "r"};
  auto r = store.save(too_long);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "cannot write the credential vault: Value of 'password encoded as UTF-16' is longer than the platform "
            "limit of 2560 chars");
  EXPECT_EQ(**store.load(), fits);
  ASSERT_TRUE(store.clear());
}

// Points the session bus at a socket that does not exist, so no keyring is
// reached, and puts the address back afterwards. Not beside a real keyring:
// a connection made earlier in the process would still be used.
TEST(VaultTokenStore, without_a_secret_service_every_operation_says_the_vault_is_unavailable) {
  if (std::getenv("VELMARIX_KEYRING_TEST")) GTEST_SKIP() << "a keyring connection may already exist";
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = old ? old : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmarix-no-bus", 1);
  VaultTokenStore store("launcher", kBase);
  auto loaded = store.load();
  auto saved_tokens = store.save({"a", 1, "r"});
  auto cleared = store.clear();
  if (old) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ASSERT_FALSE(loaded);
  ASSERT_FALSE(saved_tokens);
  ASSERT_FALSE(cleared);
  for (const auto* e : {&loaded.error(), &saved_tokens.error(), &cleared.error()}) {
    EXPECT_TRUE(e->message().starts_with("credential vault unavailable: ")) << e->message();
  }
}

}  // namespace
}  // namespace velmarix::service
