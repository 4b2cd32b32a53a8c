#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it (links not followed) when the object goes away. For tests only.

#include <filesystem>

namespace velmarix::platform::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmarix::platform::testing
