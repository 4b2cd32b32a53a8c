// A renewal of the sign-in made while the desktop keyring is locked, and the
// driver that made it ending before the keyring takes it: killed, quit, or
// killed a moment after the keyring opens, and a restart of the computer
// (the runtime folder emptied) on top. The keyring is a real Secret Service
// (with_keyring.sh), locked and opened as the user would; the drivers keep
// their tokens in it, as the window does. The service's access tokens last
// 30 s, so every token the page asks for is a renewal.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "keyring_fixture.hpp"
#include "local-service/seed.hpp"
#include "stack.hpp"

namespace velmarix::e2e {
namespace {

enum class End { kill, quit, kill_after_unlock };

struct Case {
  const char* name;
  End end;
  // The next start comes after a restart of the computer: an empty runtime
  // folder, the state folder and the keyring as they were.
  bool reboot = false;
  // What the driver kept aside in the state folder is gone (as where an
  // older build made the renewal): no one can go on with the renewal.
  bool nothing_kept = false;
  // A second driver, open since before the renewal, holds the spent tokens
  // and goes on in place of a new start.
  bool second_open = false;
};

class KeyringRenewalE2e : public KeyringDriverTest, public ::testing::WithParamInterface<Case> {};

TEST_P(KeyringRenewalE2e, the_next_start_goes_on_with_the_renewal_or_says_it_was_lost) {
  const Case c = GetParam();
  auto first = driver();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->call("session").ok);
  ASSERT_TRUE(first->call("dev_sign_in", {{"email", local_service::kPlayerEmail}}).ok);
  std::unique_ptr<DriverProcess> second;
  if (c.second_open) {
    second = driver();
    ASSERT_TRUE(second);
    ASSERT_EQ(second->call("session").value["signed_in"], true);
    // The first takes the second's renewal and renews after it: the second
    // holds spent tokens from here on.
    ASSERT_EQ(first->call("session").value["signed_in"], true);
  }
  ASSERT_TRUE(probe->lock());
  // Due at once: renewed, and the locked keyring refuses to keep it.
  const Reply renewed = first->call("access_token");
  ASSERT_TRUE(renewed.ok) << renewed << first->diagnostics();
  ASSERT_TRUE(renewed.value.is_string()) << renewed;

  switch (c.end) {
    case End::kill:
      first->kill();
      break;
    case End::quit:
      EXPECT_EQ(first->exit(), 0);
      break;
    case End::kill_after_unlock:
      ASSERT_TRUE(probe->unlock());
      first->kill();
      break;
  }
  if (c.nothing_kept) {
    for (const auto& entry : std::filesystem::directory_iterator(first->state_dir())) {
      if (entry.path().extension() == ".renewal") std::filesystem::remove(entry.path());
    }
  }
  ASSERT_TRUE(probe->unlock());
  const Env env = c.reboot ? restart() : Env{};

  auto next = second ? std::move(second) : driver(env);
  ASSERT_TRUE(next);
  const Reply session = next->call("session");
  ASSERT_TRUE(session.ok) << session << next->diagnostics();
  const Reply token = next->call("access_token");
  if (!c.nothing_kept) {
    EXPECT_EQ(session.value["signed_in"], true) << session << next->diagnostics();
    EXPECT_TRUE(session.value["user"].is_object()) << session;
    ASSERT_TRUE(token.ok) << token;
    EXPECT_TRUE(token.value.is_string()) << token;
    // Still so after another renewal, which a replay would have refused.
    const Reply again = next->call("session");
    EXPECT_EQ(again.value["signed_in"], true) << again;
  } else {
    // Ended, with the one plain word why; never a wait on a renewal no one
    // will finish.
    EXPECT_EQ(session.value["signed_in"], false) << session;
    ASSERT_TRUE(token.ok) << token;
    EXPECT_TRUE(token.value.is_null()) << token;
    auto told = next->wait_event("session-changed", 0, [](const json& e) { return e.value("ok", true) == false; });
    ASSERT_TRUE(told) << next->diagnostics();
    EXPECT_EQ((*told)["message"]["code"], "sign_in_not_kept") << *told;
    EXPECT_EQ((*told)["message"]["text"],
              "Your sign-in could not be kept while the keyring was locked. Sign in again.");
  }
  EXPECT_EQ(next->exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, KeyringRenewalE2e,
                         ::testing::Values(Case{"killed_while_locked", End::kill}, Case{"quit_while_locked", End::quit},
                                           Case{"killed_just_after_the_unlock", End::kill_after_unlock},
                                           Case{"killed_while_locked_then_a_restart_of_the_computer", End::kill, true},
                                           Case{"killed_while_locked_with_nothing_kept_aside", End::kill, false, true},
                                           Case{"killed_while_locked_beside_a_second_window", End::kill, false, false,
                                                true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmarix::e2e
