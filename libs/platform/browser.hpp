#pragma once
// Hands a web address or a folder to the desktop's default handler (the
// browser, the file manager). The handler runs as its own process and is not
// waited for; how it ended can be learnt afterwards, for it may run as long
// as the browser it started. Safe to call from any thread.

#include <expected>
#include <functional>
#include <string>
#include <system_error>

namespace velmarix::platform {

// Told once, on a thread of its own, when the handler has ended: `opened` is
// false when it exited with a status other than 0 or a signal ended it (no
// handler for the address, or a browser that refused to start).
using HandlerEnded = std::function<void(bool opened)>;

// Starts the default handler with `target` as its single argument. The target
// goes to the handler as one argument of an argument list, never through a
// shell, so no character in it can run a command. The handler is reaped
// whenever it ends, and `ended` (when given) is told how. The error is the
// system's when the handler cannot be started at all; `ended` is then not
// called.
std::expected<void, std::error_code> open_with_default_handler(const std::string& target, HandlerEnded ended = {});

}  // namespace velmarix::platform
