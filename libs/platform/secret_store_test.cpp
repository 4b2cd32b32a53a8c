#include "platform/secret_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/keyring_probe.hpp"

namespace velmarix::platform {
namespace {

constexpr std::string_view kService = "Velmarix";
constexpr std::string_view kUser = "launcher@https://secret-store.test";

// These tests lock the keyring they use: testing/with_keyring.sh provides a
// private one; elsewhere they skip.
class SecretStoreKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    probe = testing::KeyringProbe::start();
    if (!probe) GTEST_SKIP() << "runs only inside with_keyring.sh";
    ASSERT_TRUE(write_secret(kService, kUser, "the secret"));
  }
  void TearDown() override {
    if (!probe) return;
    (void)probe->unlock();
    (void)delete_secret(kService, kUser);
  }

  std::unique_ptr<testing::KeyringProbe> probe;
};

bool locked(const SecretStoreError& e) { return e.locked && !e.unavailable && e.text == "the keyring is locked"; }

// The unlock dialog comes only for a call that may ask, once for it; every
// other call finds the entry locked and leaves it as it is.
TEST_F(SecretStoreKeyring, a_locked_keyring_is_asked_to_unlock_only_by_a_call_that_may_ask) {
  ASSERT_TRUE(probe->lock());
  for (int round = 0; round < 3; ++round) {
    auto read = read_secret(kService, kUser);
    ASSERT_FALSE(read);
    EXPECT_TRUE(locked(read.error())) << read.error().text;
    auto written = write_secret(kService, kUser, "another");
    ASSERT_FALSE(written);
    EXPECT_TRUE(locked(written.error())) << written.error().text;
    auto deleted = delete_secret(kService, kUser);
    ASSERT_FALSE(deleted);
    EXPECT_TRUE(locked(deleted.error())) << deleted.error().text;
  }
  EXPECT_EQ(probe->unlock_requests(), 0);

  // With no display the dialog cannot open, which the keyring counts as
  // dismissed: each of these asked once and the entry stays locked.
  auto read = read_secret(kService, kUser, UnlockPrompt::allowed);
  ASSERT_FALSE(read);
  EXPECT_TRUE(locked(read.error())) << read.error().text;
  EXPECT_EQ(probe->unlock_requests(), 1);
  auto written = write_secret(kService, kUser, "another", UnlockPrompt::allowed);
  ASSERT_FALSE(written);
  EXPECT_TRUE(locked(written.error())) << written.error().text;
  auto deleted = delete_secret(kService, kUser, UnlockPrompt::allowed);
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(locked(deleted.error())) << deleted.error().text;
  EXPECT_EQ(probe->unlock_requests(), 3);

  ASSERT_TRUE(probe->unlock());
  auto kept = read_secret(kService, kUser);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, "the secret");
}

// Writes that may not ask, back to back while the keyring locks and opens
// under them: a keyring that locks between a write's look and its store is
// refused as locked, never unlocked with the dialog the user did not ask for.
TEST_F(SecretStoreKeyring, a_write_that_may_not_ask_never_unlocks_a_keyring_that_locked_meanwhile) {
  std::atomic<bool> done{false};
  std::atomic<int> cycles{0};
  std::thread locker([&] {
    while (cycles.load() < 200) {
      if (!probe->lock() || !probe->unlock()) break;
      cycles.fetch_add(1);
    }
    done.store(true);
  });
  int written = 0, refused = 0;
  while (!done.load()) {
    auto result = write_secret(kService, kUser, "renewed " + std::to_string(written + refused));
    if (result) {
      ++written;
    } else {
      ASSERT_TRUE(locked(result.error())) << result.error().text;
      ++refused;
    }
  }
  locker.join();
  EXPECT_EQ(cycles.load(), 200);
  EXPECT_EQ(probe->unlock_requests(), 0) << written << " written, " << refused << " refused";
  EXPECT_GT(written, 0);
  auto kept = read_secret(kService, kUser);
  ASSERT_TRUE(kept && *kept);
  EXPECT_TRUE((*kept)->starts_with("renewed ") || **kept == "the secret") << **kept;
}

// The keyring unlocked elsewhere (the desktop's own tools) is announced.
TEST_F(SecretStoreKeyring, an_unlock_elsewhere_is_announced) {
  ASSERT_TRUE(probe->lock());
  const std::uint64_t before = secret_store_changes();
  ASSERT_TRUE(probe->unlock());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (secret_store_changes() == before && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(secret_store_changes(), before);
  EXPECT_EQ(probe->unlock_requests(), 0);
}

// Two sign-outs at once, each clearing the entry, while a third process
// reads it: whichever delete comes second, and a read that meets either,
// find the entry gone, not a failure, nor a keyring they take for locked.
// Run for a number of rounds: the deletes race each other's search.
TEST_F(SecretStoreKeyring, reads_and_deletes_while_another_deletes_see_the_entry_or_its_absence) {
  constexpr int kRounds = 60;
  int failed = 0;
  std::string first_failure;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(write_secret(kService, kUser, "the secret"));
    std::latch start(3);
    auto remove = [&start] {
      start.arrive_and_wait();
      return delete_secret(kService, kUser, UnlockPrompt::allowed);
    };
    auto a = std::async(std::launch::async, remove);
    auto b = std::async(std::launch::async, remove);
    auto read = std::async(std::launch::async, [&start] {
      start.arrive_and_wait();
      return read_secret(kService, kUser, UnlockPrompt::allowed);
    });
    for (auto* deleted : {&a, &b}) {
      auto r = deleted->get();
      if (!r) {
        ++failed;
        if (first_failure.empty()) first_failure = "delete: " + r.error().text;
      }
    }
    auto r = read.get();
    if (!r) {
      ++failed;
      if (first_failure.empty()) first_failure = "read: " + r.error().text;
    } else if (*r && **r != "the secret") {
      ++failed;
      if (first_failure.empty()) first_failure = "read gave " + **r;
    }
    auto left = read_secret(kService, kUser);
    ASSERT_TRUE(left) << left.error().text;
    EXPECT_FALSE(*left);
  }
  EXPECT_EQ(failed, 0) << "of " << 3 * kRounds << " calls; the first: " << first_failure;
  EXPECT_EQ(probe->unlock_requests(), 0);
}

}  // namespace
}  // namespace velmarix::platform
