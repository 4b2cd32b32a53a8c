// A renewal of the sign-in that the locked desktop keyring refused, kept
// aside in the state folder, against what can still go wrong with it: a look
// that finds it but cannot hand it to the keyring (another process holds the
// save lock, or the keyring locks meanwhile), tokens an earlier version
// stored without the key it is sealed under, and a state folder that is
// full, or whose file is damaged or put back older, each with and without a
// restart of the computer. No window that lives is to be ended, and no start
// is to send a refresh token the service has spent (a replay, which ends the
// session without a word): where the renewal is truly lost, the start says
// so. The keyring is a real Secret Service (with_keyring.sh), locked and
// opened as the user would; the drivers keep their tokens in it, as the
// window does. The service's access tokens last 30 s, so every token the
// page asks for is a renewal.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "local-service/seed.hpp"
#include "platform/file_lock.hpp"
#include "platform/testing/keyring_probe.hpp"
#include "platform/testing/slurp.hpp"
#include "platform/testing/temp_dir.hpp"
#include "service/vault_token_store.hpp"
#include "keyring_fixture.hpp"
#include "stack.hpp"

namespace velmarix::e2e {
namespace {

namespace fs = std::filesystem;
using Env = KeyringDriverTest::Env;

constexpr std::string_view kRefresh = "POST /v1/auth/client/refresh";

// A small tmpfs mounted on a folder for the test's length: a state folder
// that can be filled. Needs root; `why` says otherwise.
class SmallFolder {
 public:
  static std::expected<std::unique_ptr<SmallFolder>, std::string> mount(const fs::path& at) {
    if (::geteuid() != 0) return std::unexpected("a full state folder needs root, to mount a small tmpfs");
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0) {
      return std::unexpected(std::string("cannot mount a tmpfs: ") + std::strerror(errno));
    }
    return std::unique_ptr<SmallFolder>(new SmallFolder(at));
  }
  ~SmallFolder() { ::umount2(at_.c_str(), MNT_DETACH); }
  SmallFolder(const SmallFolder&) = delete;
  SmallFolder& operator=(const SmallFolder&) = delete;

  // Writes a file until the folder has no room left.
  void fill() {
    std::ofstream out(at_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
  }
  void make_room() { fs::remove(at_ / "filler"); }

 private:
  explicit SmallFolder(fs::path at) : at_(std::move(at)) {}
  fs::path at_;
};

class KeptRenewal : public KeyringDriverTest {
 protected:
  void TearDown() override {
    if (probe) {
      EXPECT_TRUE(probe->unlock());
      EXPECT_TRUE(vault()->clear(service::AskUser::no));
    }
  }

  fs::path state() const { return home() / "state"; }

  // The keyring entry as the drivers share it, read and written from here.
  std::shared_ptr<service::VaultTokenStore> vault() const {
    return service::VaultTokenStore::shared_by_user_processes("launcher", service->api_base());
  }
  std::optional<service::StoredTokens> in_vault() const {
    return vault()->load(service::AskUser::no).value_or(std::nullopt);
  }
  fs::path save_lock() const {
    fs::path path = **vault()->lock_file();
    return path.replace_extension(".save-lock");
  }

  // The renewal kept aside in the state folder.
  std::optional<fs::path> renewal_file() const {
    for (const auto& entry : fs::directory_iterator(state())) {
      if (entry.path().extension() == ".renewal") return entry.path();
    }
    return std::nullopt;
  }

  std::size_t refreshes_since(std::size_t from) const {
    const auto requests = service->requests(from);
    return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), std::string(kRefresh)));
  }

  // Signs a first driver in and renews while the keyring is locked: the
  // renewal is kept aside, and the driver is killed with it.
  void renew_locked_and_kill() {
    auto first = driver();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->call("session").ok);
    ASSERT_TRUE(first->call("dev_sign_in", {{"email", local_service::kPlayerEmail}}).ok);
    ASSERT_TRUE(probe->lock());
    const Reply renewed = first->call("access_token");
    ASSERT_TRUE(renewed.ok && renewed.value.is_string()) << renewed << first->diagnostics();
    first->kill();
    ASSERT_TRUE(renewal_file()) << "nothing kept aside";
  }

  // A start that goes on with the session, also after a renewal, which a
  // replayed refresh token would have ended.
  static void expect_goes_on(DriverProcess& next) {
    const Reply session = next.call("session");
    ASSERT_TRUE(session.ok) << session << next.diagnostics();
    EXPECT_EQ(session.value["signed_in"], true) << session << next.diagnostics();
    const Reply token = next.call("access_token");
    EXPECT_TRUE(token.ok && token.value.is_string()) << token << next.diagnostics();
    const Reply again = next.call("session");
    EXPECT_EQ(again.value["signed_in"], true) << again << next.diagnostics();
    expect_not_ended(next);
  }

  static void expect_not_ended(const DriverProcess& window) {
    for (const auto& e : window.events("session-changed")) EXPECT_NE(e.value("ok", true), false) << e;
  }

  // A start that ends the session saying why, and sends no refresh token.
  void expect_ends_saying_so(DriverProcess& next, std::size_t log_from) {
    const Reply session = next.call("session");
    ASSERT_TRUE(session.ok) << session << next.diagnostics();
    const Reply token = next.call("access_token");
    ASSERT_TRUE(token.ok) << token << next.diagnostics();
    EXPECT_TRUE(token.value.is_null()) << token;
    auto told = next.wait_event("session-changed", 0, [](const json& e) { return e.value("ok", true) == false; });
    ASSERT_TRUE(told) << next.diagnostics();
    EXPECT_EQ((*told)["message"]["code"], "sign_in_not_kept") << *told;
    EXPECT_EQ(refreshes_since(log_from), 0u) << "a spent refresh token was sent";
  }
};

// A start finds the renewal kept aside but cannot hand it to the keyring,
// and goes on with it; then renews while the keyring is locked, which keeps
// the new renewal aside against the tokens the keyring really holds.
enum class Undelivered { save_lock_held_elsewhere, keyring_locked_meanwhile };
enum class Then { lives_until_the_unlock, killed, killed_then_a_restart };

struct UndeliveredCase {
  const char* name;
  Undelivered how;
  Then then;
};

class UndeliveredRenewalE2e : public KeptRenewal, public ::testing::WithParamInterface<UndeliveredCase> {};

TEST_P(UndeliveredRenewalE2e, a_renewal_taken_from_the_state_folder_is_kept_until_the_keyring_takes_it) {
  const UndeliveredCase c = GetParam();
  renew_locked_and_kill();
  ASSERT_FALSE(HasFatalFailure());
  const auto spent = in_vault();

  std::optional<platform::FileLock> held;
  Env env;
  const fs::path pause = dir.path() / "pause";
  if (c.how == Undelivered::save_lock_held_elsewhere) {
    auto lock = platform::FileLock::acquire(save_lock(), std::chrono::milliseconds(0));
    ASSERT_TRUE(lock) << lock.error().message();
    held = std::move(*lock);
  } else {
    fs::create_directories(pause);
    env = {{"LD_PRELOAD", VELMARIX_PAUSE_AT_OPEN_LIB}, {"VELMARIX_PAUSE_AT_OPEN", ".save-lock:1:" + pause.string()}};
  }
  ASSERT_TRUE(probe->unlock());

  auto window = driver(env);
  ASSERT_TRUE(window);
  if (c.how == Undelivered::keyring_locked_meanwhile) {
    // The start opens the file and, between its look at the keyring and the
    // save, the screen locks.
    auto session = std::async(std::launch::async, [&] { return window->call("session"); });
    for (int i = 0; i < 12000 && !fs::exists(pause / "paused"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(pause / "paused")) << "no save was tried";
    ASSERT_TRUE(probe->lock());
    std::ofstream(pause / "go").put('\n');
    const Reply answered = session.get();
    ASSERT_TRUE(answered.ok) << answered << window->diagnostics();
    EXPECT_EQ(answered.value["signed_in"], true) << answered;
  } else {
    const Reply session = window->call("session");
    ASSERT_TRUE(session.ok) << session << window->diagnostics();
    EXPECT_EQ(session.value["signed_in"], true) << session;
    ASSERT_TRUE(probe->lock());
  }
  // Renewed while locked: kept aside once more, against the keyring's tokens.
  const Reply renewed = window->call("access_token");
  ASSERT_TRUE(renewed.ok && renewed.value.is_string()) << renewed << window->diagnostics();
  held.reset();

  if (c.then == Then::lives_until_the_unlock) {
    ASSERT_TRUE(probe->unlock());
    const auto limit = std::chrono::steady_clock::now() + 2min;
    while (in_vault() == spent && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(20ms);
    EXPECT_NE(in_vault(), spent) << "the keyring never took the renewal";
    expect_goes_on(*window);
    window->exit();
    auto next = driver();
    ASSERT_TRUE(next);
    expect_goes_on(*next);
    return;
  }
  window->kill();
  const Env after = c.then == Then::killed_then_a_restart ? restart() : Env{};
  ASSERT_TRUE(probe->unlock());
  auto next = driver(after);
  ASSERT_TRUE(next);
  expect_goes_on(*next);
}

INSTANTIATE_TEST_SUITE_P(
    Kept, UndeliveredRenewalE2e,
    ::testing::Values(
        UndeliveredCase{"save_lock_held_then_lives", Undelivered::save_lock_held_elsewhere,
                        Then::lives_until_the_unlock},
        UndeliveredCase{"save_lock_held_then_killed", Undelivered::save_lock_held_elsewhere, Then::killed},
        UndeliveredCase{"save_lock_held_then_restart", Undelivered::save_lock_held_elsewhere,
                        Then::killed_then_a_restart},
        UndeliveredCase{"locked_meanwhile_then_lives", Undelivered::keyring_locked_meanwhile,
                        Then::lives_until_the_unlock},
        UndeliveredCase{"locked_meanwhile_then_killed", Undelivered::keyring_locked_meanwhile, Then::killed},
        UndeliveredCase{"locked_meanwhile_then_restart", Undelivered::keyring_locked_meanwhile,
                        Then::killed_then_a_restart}),
    [](const ::testing::TestParamInfo<UndeliveredCase>& info) { return std::string(info.param.name); });

// Tokens an earlier version stored carry no renewal key (and, earlier still,
// no session or account): the first renewal after the upgrade falls in a
// locked keyring, and the driver making it dies.
struct KeylessCase {
  const char* name;
  bool no_session = false;
  bool restart = false;
};

class KeylessTokensE2e : public KeptRenewal, public ::testing::WithParamInterface<KeylessCase> {
 protected:
  static constexpr auto kUntilDue = 12s;
};

TEST_P(KeylessTokensE2e, the_first_renewal_after_an_upgrade_refused_by_a_locked_keyring_is_kept) {
  const KeylessCase c = GetParam();
  {
    auto before = driver();
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->call("session").ok);
    ASSERT_TRUE(before->call("dev_sign_in", {{"email", local_service::kPlayerEmail}}).ok);
    EXPECT_EQ(before->exit(), 0);
  }
  auto stored = in_vault();
  ASSERT_TRUE(stored);
  stored->renewal_key.reset();
  if (c.no_session) {
    stored->session.reset();
    stored->account.reset();
  }
  // Due for renewal (60 s before the end) a few seconds from now: the start
  // reads the tokens with the keyring open, and the first renewal comes
  // once it is locked.
  const auto due = std::chrono::system_clock::now() + kUntilDue;
  stored->access_expires_at =
      static_cast<std::uint64_t>(std::chrono::system_clock::to_time_t(due + std::chrono::seconds(60))) + 1;
  ASSERT_TRUE(vault()->save(*stored, service::AskUser::no));

  auto upgraded = driver();
  ASSERT_TRUE(upgraded);
  const Reply session = upgraded->call("session");
  ASSERT_TRUE(session.ok) << session << upgraded->diagnostics();
  EXPECT_EQ(session.value["signed_in"], true) << session;
  if (in_vault().value_or(service::StoredTokens{}).refresh_token != stored->refresh_token) {
    GTEST_SKIP() << "the start took longer than " << kUntilDue.count()
                 << " s: its first renewal found the keyring open";
  }
  ASSERT_TRUE(probe->lock());
  std::this_thread::sleep_until(due + 1s);
  const Reply renewed = upgraded->call("access_token");
  ASSERT_TRUE(renewed.ok && renewed.value.is_string()) << renewed << upgraded->diagnostics();
  upgraded->kill();

  const Env after = c.restart ? restart() : Env{};
  ASSERT_TRUE(probe->unlock());
  auto next = driver(after);
  ASSERT_TRUE(next);
  expect_goes_on(*next);
}

INSTANTIATE_TEST_SUITE_P(Kept, KeylessTokensE2e,
                         ::testing::Values(KeylessCase{"without_a_key"},
                                           KeylessCase{"without_a_key_then_a_restart", false, true},
                                           KeylessCase{"without_key_session_or_account", true},
                                           KeylessCase{"without_key_session_or_account_then_a_restart", true, true}),
                         [](const ::testing::TestParamInfo<KeylessCase>& info) {
  return std::string(info.param.name);
});

// What the state folder lost of a renewal kept aside: no room for it, a
// damaged file, the file of an earlier renewal of the session put back.
enum class Fault { full_at_the_renewal, full_at_a_second_renewal, damaged, older };

struct FaultCase {
  const char* name;
  Fault fault;
  bool restart = false;
};

class StateFolderFaultE2e : public KeptRenewal, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StateFolderFaultE2e, no_start_sends_a_spent_refresh_token) {
  const FaultCase c = GetParam();
  std::unique_ptr<SmallFolder> small;
  const bool full = c.fault == Fault::full_at_the_renewal || c.fault == Fault::full_at_a_second_renewal;
  if (full) {
    auto mounted = SmallFolder::mount(state());
    if (!mounted) GTEST_SKIP() << mounted.error();
    small = std::move(*mounted);
  }
  auto first = driver();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->call("session").ok);
  ASSERT_TRUE(first->call("dev_sign_in", {{"email", local_service::kPlayerEmail}}).ok);
  ASSERT_TRUE(probe->lock());
  if (c.fault == Fault::full_at_the_renewal) small->fill();
  const Reply renewed = first->call("access_token");
  ASSERT_TRUE(renewed.answered) << first->diagnostics();
  std::string earlier;
  if (c.fault != Fault::full_at_the_renewal) {
    ASSERT_TRUE(renewed.ok && renewed.value.is_string()) << renewed << first->diagnostics();
    auto file = renewal_file();
    ASSERT_TRUE(file);
    earlier = platform::testing::slurp(*file);
    if (c.fault == Fault::full_at_a_second_renewal) small->fill();
    // A second renewal, still locked: refused where it could not be kept.
    const Reply second = first->call("access_token", json::object());
    ASSERT_TRUE(second.answered) << first->diagnostics();
  }
  first->kill();

  auto file = renewal_file();
  if (c.fault == Fault::damaged) {
    ASSERT_TRUE(file);
    std::string text = platform::testing::slurp(*file);
    const auto sealed = text.find("\"sealed\":\"");
    ASSERT_NE(sealed, std::string::npos);
    char& c0 = text[sealed + 12];
    c0 = c0 == 'A' ? 'B' : 'A';
    std::ofstream(*file, std::ios::binary | std::ios::trunc) << text;
  } else if (c.fault == Fault::older) {
    ASSERT_TRUE(file);
    ASSERT_NE(platform::testing::slurp(*file), earlier) << "the second renewal was not kept aside";
    std::ofstream(*file, std::ios::binary | std::ios::trunc) << earlier;
  }
  if (small) small->make_room();

  const Env after = c.restart ? restart() : Env{};
  ASSERT_TRUE(probe->unlock());
  const std::size_t log_from = service->line_count();
  auto next = driver(after);
  ASSERT_TRUE(next);
  if (full) {
    expect_goes_on(*next);
  } else {
    expect_ends_saying_so(*next, log_from);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kept, StateFolderFaultE2e,
    ::testing::Values(FaultCase{"full_at_the_renewal", Fault::full_at_the_renewal},
                      FaultCase{"full_at_the_renewal_then_a_restart", Fault::full_at_the_renewal, true},
                      FaultCase{"full_at_a_second_renewal", Fault::full_at_a_second_renewal},
                      FaultCase{"full_at_a_second_renewal_then_a_restart", Fault::full_at_a_second_renewal, true},
                      FaultCase{"damaged", Fault::damaged}, FaultCase{"damaged_then_a_restart", Fault::damaged, true},
                      FaultCase{"older", Fault::older}, FaultCase{"older_then_a_restart", Fault::older, true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A tool started with a state folder of its own, in the same login session
// as the window whose renewal the locked keyring refused: it does not keep
// the file, but it finds it in the window's folder and goes on with the
// renewal, where it took it for lost and ended the session for both.
class TwoStateFoldersE2e : public KeptRenewal {};

TEST_F(TwoStateFoldersE2e, a_process_of_another_state_folder_goes_on_with_the_renewal_kept_aside) {
  renew_locked_and_kill();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(probe->unlock());
  auto tool = driver({}, dir.path() / "tool-home");
  ASSERT_TRUE(tool);
  expect_goes_on(*tool);
  EXPECT_EQ(tool->exit(), 0);
  auto window = driver();
  ASSERT_TRUE(window);
  expect_goes_on(*window);
}

// A driver killed while its refresh is at the service, whose answer it never
// reads: the service has spent the refresh token the keyring still holds.
// The token was named in the state folder before it went, so the next start
// ends the session saying so, with a restart of the computer between or
// not, instead of sending it again.
class KilledInTransitE2e : public KeptRenewal, public ::testing::WithParamInterface<bool> {
 protected:
  // Whether bytes wait unread in a socket of the service's API port
  // (/proc/net/tcp: the local address's port and the receive queue, in hex).
  bool request_waiting() const {
    const std::string base = service->api_base();
    const auto port = std::stoi(base.substr(base.rfind(':') + 1));
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      if (!local.ends_with(wanted)) continue;
      const auto colon = queues.find(':');
      if (colon != std::string::npos && std::stoul(queues.substr(colon + 1), nullptr, 16) > 0) return true;
    }
    return false;
  }
};

TEST_P(KilledInTransitE2e, the_next_start_ends_the_session_instead_of_sending_the_spent_token) {
  auto first = driver();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->call("session").ok);
  ASSERT_TRUE(first->call("dev_sign_in", {{"email", local_service::kPlayerEmail}}).ok);
  const std::size_t before = service->line_count();
  service->pause();
  first->send(json{{"id", 1000}, {"cmd", "access_token"}, {"args", json::object()}});
  // The line comes just before the request goes out.
  const auto limit = std::chrono::steady_clock::now() + 2min;
  const auto named = [&] {
    for (const auto& entry : fs::directory_iterator(state())) {
      if (entry.path().extension() == ".spent") return true;
    }
    return false;
  };
  while (!named() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(named()) << first->diagnostics();
  // Killed once the request waits in the service's socket.
  while (!request_waiting() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(request_waiting()) << first->diagnostics();
  first->kill();
  service->resume();
  ASSERT_TRUE(service->wait_request([](const std::string& r) { return r == kRefresh; }, before))
      << "the refresh never reached the service";

  const Env after = GetParam() ? restart() : Env{};
  const std::size_t log_from = service->line_count();
  auto next = driver(after);
  ASSERT_TRUE(next);
  expect_ends_saying_so(*next, log_from);
}

INSTANTIATE_TEST_SUITE_P(Kept, KilledInTransitE2e, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "then_a_restart" : "in_the_same_login_session");
});

}  // namespace
}  // namespace velmarix::e2e
