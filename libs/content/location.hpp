#pragma once
// Install locations: whether a folder may receive game installs. The rules
// look at the path text (and, on Windows, the environment) only; they read
// nothing from the disk and the folder need not exist. A refusal is
// DepotError::RefusedLocation {the path as given, one of four reasons}:
//   "the folder must be an absolute path"
//   "the path contains `..`"
//   "the root of a drive is not allowed"
//   "system and Program Files folders are not allowed"
// All functions are pure apart from check_install_location reading the
// environment at the moment of the call; any thread may call them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "content/error.hpp"
#include "platform/environment.hpp"

namespace velmarix::content {

// The rule of this platform, with the process environment.
Status check_install_location(const std::filesystem::path& folder);

// The Windows rule. Absolute means a drive letter with a root separator, a
// network share (\\server\share), a verbatim (\\?\) or device (\\.\) prefix;
// '/' and '\' both separate. The protected folders are the values of
// SystemRoot, windir, ProgramFiles, ProgramFiles(x86), ProgramW6432 and
// ProgramData that are set, valid UTF-8 and not empty. The comparison is
// textual: both sides lower-cased with the full Unicode mapping, '/' read as
// '\', trailing '\' of a variable ignored; the folder is refused when it equals
// a protected folder or lies below it.
Status check_windows_install_location(std::string_view folder, const platform::EnvironmentLookup& env);

// The Linux policy: an absolute path without "..", not "/" itself, and not in
// or below the system folders (/bin, /boot, /dev, /etc, /lib, /lib32, /lib64,
// /libx32, /opt, /proc, /run, /sbin, /srv, /sys, /usr, /var). Case-sensitive,
// as the file system is; repeated '/' and "." components are read past.
Status check_linux_install_location(std::string_view folder);

}  // namespace velmarix::content
