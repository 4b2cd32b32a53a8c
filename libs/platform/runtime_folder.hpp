#pragma once
// The user's runtime folder: the one place where every process of the user
// meets, whatever state folder, home or XDG settings each one was started
// with (the lock and the marks of the sign-in they share live there). It is
// the user's own and no one else may write to it, so nobody else can plant,
// take or swap an entry there. Any thread; reads the environment (see
// environment.hpp).

#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/environment.hpp"

namespace velmarix::platform {

struct RuntimeFolderError {
  std::filesystem::path path;  // the folder that could not be had
  std::error_code error;
};

// The first of these that is an absolute path to a folder owned by the user
// that neither group nor others may write to: XDG_RUNTIME_DIR; the system's
// runtime folder of the user (`run_base`/{uid}); a folder "velmarix-{uid}"
// in `temp_base`, made when missing (an existing one must be the user's own
// folder, not a link); its mode is set to 0700, whatever the umask. Fails when
// the last cannot be had: another user's entry, or a link, at its name.
std::expected<std::filesystem::path, RuntimeFolderError> user_runtime_folder(
    const EnvironmentLookup& env = process_environment(), const std::filesystem::path& run_base = "/run/user",
    const std::filesystem::path& temp_base = "/tmp");

}  // namespace velmarix::platform
