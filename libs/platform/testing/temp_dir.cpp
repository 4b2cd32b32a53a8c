/*
 * Creates a unique test folder and removes it with all its contents.
 */
#include "platform/testing/temp_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/fs.hpp"

namespace velmarix::platform::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmarix-test-XXXXXX").string();
  // mkdtemp fills in the X's and creates the folder 0700. A constructor cannot report failure, so
  // it aborts.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  // Tests take rights away from folders; give them back so everything goes.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped, so chmod, which follows links, never touches a folder outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  remove_tree(path_);
}

}  // namespace velmarix::platform::testing
