#pragma once
// Hands a web address or a folder to the desktop's default handler (the
// browser, the file manager). The handler runs as its own process; it is not
// waited for and its outcome is not looked at. Safe to call from any thread.

#include <expected>
#include <string>
#include <system_error>

namespace velmarix::platform {

// Starts the default handler with `target` as its single argument. The target
// goes to the handler as one argument of an argument list, never through a
// shell, so no character in it can run a command.
std::expected<void, std::error_code> open_with_default_handler(const std::string& target);

}  // namespace velmarix::platform
