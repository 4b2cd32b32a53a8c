#pragma once
// The network an in-window test runs the local service and the client on.
//
// A development client talks to the service at fixed addresses
// (127.0.0.1:8787 and :3000). Where the kernel lets a test make a network
// namespace of its own (`unshare --net`, in a user namespace when not root),
// each test runs there: the ports are free whatever else runs, and tests run
// side by side. Where it refuses (a chroot entered by a user who is not root,
// a stock container), a test runs on the machine's own loopback instead: one
// test at a time (an exclusive lock held by the object, which ctest's
// resource lock spares waiting), and only while nothing else listens on
// those ports; otherwise `unavailable()` says why, for the test to skip.
//
// Thread-safety: an object belongs to the test's thread.

#include <string>

namespace velmarix::desktop::testing {

// "" where a private network namespace can be made here, else the refusal
// (unshare's own message); asked of the kernel once per process.
const std::string& namespace_refusal();

class TestNetwork {
 public:
  TestNetwork();
  ~TestNetwork();
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  // Whether the run has a network namespace of its own (loopback shaping,
  // say, touches nothing else there).
  bool is_private() const { return private_; }
  // The words that start a command in the run's network ("" on the
  // machine's own), followed by a space when not empty.
  const std::string& prefix() const { return prefix_; }
  // Why no run can be made here ("" when one can).
  const std::string& unavailable() const { return unavailable_; }

 private:
  bool private_ = false;
  std::string prefix_;
  std::string unavailable_;
  int lock_ = -1;
};

}  // namespace velmarix::desktop::testing
