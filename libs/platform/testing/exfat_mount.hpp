#pragma once
// A small exFAT image mounted through FUSE (mount -t exfat-fuse over a loop
// device, so mount.exfat-fuse serves it) on a fresh folder: a drive that
// keeps no execute marks, as a player's library shared with another system
// is. Unmounted, and its loop device let go, when the object goes away,
// whatever the test did. For tests only.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform::testing {

class ExfatMount {
 public:
  // Makes an image of `bytes` and mounts it; or why this machine cannot (not
  // root, no /dev/fuse, the tools missing, the mount refused), for the test
  // to skip with.
  static std::expected<std::unique_ptr<ExfatMount>, std::string> create(std::uint64_t bytes = 64ull << 20);
  ~ExfatMount();
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;

  // The mounted folder.
  const std::filesystem::path& path() const { return mounted_; }

 private:
  ExfatMount() = default;
  TempDir tmp_;
  std::filesystem::path mounted_;
  bool is_mounted_ = false;
};

}  // namespace velmarix::platform::testing
