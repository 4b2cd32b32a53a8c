/*
 * Sets the process-wide folder step hook in the constructor and clears it in the destructor, so
 * writes of `name` are blocked for exactly the object's lifetime.
 */
#include "content/testing/blocked_write.hpp"

#include <filesystem>

#include "content/write_file_atomic.hpp"
#include "platform/folder.hpp"

namespace velmarix::content::testing {

BlockedWrite::BlockedWrite(std::string name) {
  platform::set_folder_step_hook(
      [name = std::move(name)](std::string_view step, const platform::Folder& folder, std::string_view entry) {
    if (step != "create_new" || !is_temporary_of(entry, name)) return;
    std::error_code ec;
    // Making the entry a folder with a child keeps the temporary name taken; the error code keeps
    // a failed create from throwing inside the hook.
    std::filesystem::create_directories(folder.path_of(entry) / "blocker", ec);
  });
}

BlockedWrite::~BlockedWrite() { platform::set_folder_step_hook({}); }

}  // namespace velmarix::content::testing
