/*
 * Tests claim_single_instance across real processes. The test process claims first and holds the
 * lock. A forked child then claims the same folder and must hand its request over. The Inbox
 * collects what the listener thread delivers. Further tests check that the next claim takes over
 * once the lock is gone, and that a shared folder or a stuck lock is refused.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform {
namespace {

// on_request runs on the listener thread, so the requests are kept under the mutex, and the test
// thread waits on the condition.
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<InstanceRequest> requests;
  void put(InstanceRequest r) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(r));
    arrived.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    // Bounded: a request that never arrives fails the ASSERT rather than hanging the suite.
    return arrived.wait_for(lock, std::chrono::seconds(120), [&] { return requests.size() >= n; });
  }
};

const InstanceRequest kLink{{"/usr/bin/velmarix", "velmarix://game/lantern-drift?claim=Ab_9"}, "/home/player"};

TEST(SingleInstanceTest, a_second_process_hands_its_command_line_to_the_first_and_ends) {
  testing::TempDir dir;
  Inbox inbox;
  // The first claim's own request is empty, since it gets the lock and nothing is handed over.
  auto first = claim_single_instance(dir.path() / "run", "velmarix", {}, [&](InstanceRequest r) { inbox.put(r); });
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*first));

  // A forked child is a real second start. It ends with _exit, so it runs no destructors and never
  // removes the shared TempDir or releases its copy of the lock.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto second = claim_single_instance(dir.path() / "run", "velmarix", kLink, [](InstanceRequest) {});
    ::_exit(second && std::holds_alternative<HandedOver>(*second) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The listener may deliver the request after the child has ended, hence the wait.
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.requests[0], kLink);

  // An empty command line (a second start without a link) still arrives:
  // it brings the window forward.
  auto again = claim_single_instance(dir.path() / "run", "velmarix", {{"/usr/bin/velmarix"}, "/"}, {});
  ASSERT_TRUE(again && std::holds_alternative<HandedOver>(*again));
  ASSERT_TRUE(inbox.wait_for(2));
  EXPECT_EQ(inbox.requests[1].args, std::vector<std::string>{"/usr/bin/velmarix"});
}

// The lock is destroyed at the end of this scope, which releases it.
TEST(SingleInstanceTest, the_next_start_after_the_first_ends_becomes_the_first) {
  testing::TempDir dir;
  {
    auto first = claim_single_instance(dir.path(), "velmarix", {}, [](InstanceRequest) {});
    ASSERT_TRUE(first && std::holds_alternative<std::unique_ptr<InstanceLock>>(*first));
  }
  // A socket file left behind (a first instance that crashed) is not in the way.
  auto next = claim_single_instance(dir.path(), "velmarix", {}, [](InstanceRequest) {});
  ASSERT_TRUE(next && std::holds_alternative<std::unique_ptr<InstanceLock>>(*next));
}

TEST(SingleInstanceTest, refusals) {
  testing::TempDir dir;
  // A folder others may write is not trusted with the socket.
  std::filesystem::create_directories(dir.path() / "open");
  // perms::all gives everyone write access, which the claim refuses with permission_denied.
  std::filesystem::permissions(dir.path() / "open", std::filesystem::perms::all);
  auto open = claim_single_instance(dir.path() / "open", "velmarix", {}, {});
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(), std::errc::permission_denied);

  // A lock held by a process that never listens: the start gives up in time.
  std::filesystem::create_directories(dir.path() / "stuck");
  // owner_all passes the folder check, so this claim gets as far as the lock.
  std::filesystem::permissions(dir.path() / "stuck", std::filesystem::perms::owner_all);
  int held = ::open((dir.path() / "stuck" / "velmarix.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  // The test holds the lock but never listens; a patience of 300 ms makes the claim fail quickly.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto stuck = claim_single_instance(dir.path() / "stuck", "velmarix", kLink, {}, 300);
  EXPECT_FALSE(stuck);
  ::close(held);
}

}  // namespace
}  // namespace velmarix::platform
