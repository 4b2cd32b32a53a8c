#pragma once
// The updater's steps fail with a plain text (the reason shown and logged);
// `fail` makes one. Any thread.

#include <expected>
#include <string>
#include <string_view>

namespace velmarix::updater {

inline std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace velmarix::updater
