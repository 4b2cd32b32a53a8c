#pragma once
// The private Secret Service of the keyring tests (testing/with_keyring.sh),
// seen from outside the code under test: locks and unlocks its login keyring
// as the user would in the desktop's own tools, and counts the requests to
// unlock something that reach it, each of which puts the unlock dialog before
// the user. For tests only; any thread may call it.

#include <atomic>
#include <cstdint>
#include <memory>

namespace velmarix::platform::testing {

class KeyringProbe {
 public:
  // Null outside with_keyring.sh.
  static std::unique_ptr<KeyringProbe> start();
  ~KeyringProbe();
  KeyringProbe(const KeyringProbe&) = delete;
  KeyringProbe& operator=(const KeyringProbe&) = delete;

  // Lock or unlock the login keyring; false when the keyring refused.
  bool lock();
  bool unlock();

  // The unlock requests seen so far: every one sent before this call (the
  // bus hands them to the probe on a thread of its own; this waits until it
  // has handed over all of those).
  int unlock_requests() const;

 private:
  struct Bus;
  explicit KeyringProbe(std::unique_ptr<Bus> bus);
  std::unique_ptr<Bus> bus_;
};

}  // namespace velmarix::platform::testing
