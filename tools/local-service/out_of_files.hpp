#pragma once
// A process that has run out of open files: a passing state (a burst of
// connections holds them, and gives them back as it ends), answered busy
// (503 with Retry-After, http.hpp's send_internal) and not as a failure of
// the service. Every error of a file the service opens, or of a database
// statement that opens one, begins with kOutOfFiles when that is why it
// failed. Pure helpers; safe on any thread.

#include <string>
#include <string_view>
#include <system_error>

namespace velmarix::local_service {

inline constexpr std::string_view kOutOfFiles = "the service has as many files open as it may";

inline bool is_out_of_files(std::error_code ec) {
  return ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system;
}

// "<what>: <the error's message>", begun with kOutOfFiles when `ec` says why.
inline std::string file_failure(std::string_view what, std::error_code ec) {
  std::string text = std::string(what) + ": " + ec.message();
  return is_out_of_files(ec) ? std::string(kOutOfFiles) + ": " + text : text;
}

}  // namespace velmarix::local_service
