#include "platform/runtime_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/linux/last_error.hpp"

namespace velmarix::platform {
namespace {

// A folder of the user's own that nobody else may write to (the folder
// itself may be reached through a link: only what it is matters).
bool private_folder(const std::filesystem::path& path) {
  if (!path.is_absolute()) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Under a folder every user may write to, the name may be taken by someone
// else first, as a folder of theirs or a link elsewhere: only a folder that
// is the user's own, looked at without following a link, is used.
std::expected<std::filesystem::path, RuntimeFolderError> own_temp_folder(const std::filesystem::path& temp_base) {
  const std::filesystem::path path = temp_base / ("velmarix-" + std::to_string(::geteuid()));
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(RuntimeFolderError{path, last_error()});
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(RuntimeFolderError{path, last_error()});
  if (S_ISLNK(info.st_mode)) {
    return std::unexpected(RuntimeFolderError{path, std::make_error_code(std::errc::too_many_symbolic_link_levels)});
  }
  if (!S_ISDIR(info.st_mode))
    return std::unexpected(RuntimeFolderError{path, std::make_error_code(std::errc::not_a_directory)});
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(RuntimeFolderError{path, std::make_error_code(std::errc::permission_denied)});
  }
  // Its mode is set rather than left to mkdir, which a umask without the
  // owner's bits (0277) would make a folder the user cannot write to.
  if ((info.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
    return std::unexpected(RuntimeFolderError{path, last_error()});
  }
  return path;
}

}  // namespace

std::expected<std::filesystem::path, RuntimeFolderError> user_runtime_folder(const EnvironmentLookup& env,
                                                                             const std::filesystem::path& run_base,
                                                                             const std::filesystem::path& temp_base) {
  if (auto xdg = env("XDG_RUNTIME_DIR"); xdg && private_folder(*xdg)) return std::filesystem::path(*xdg);
  // The same folder for a process started without the variable (a service,
  // a shell over ssh) as for the desktop's, which names it there.
  if (auto run = run_base / std::to_string(::geteuid()); private_folder(run)) return run;
  return own_temp_folder(temp_base);
}

}  // namespace velmarix::platform
