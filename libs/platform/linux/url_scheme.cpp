/*
 * Registers the executable as handler of a URL scheme. It builds a desktop entry whose Exec line
 * quotes the executable's path. It writes the entry to a uniquely named temporary file and renames
 * it over the target. When asked, it then runs xdg-mime so the entry becomes the scheme's default
 * handler.
 */
#include "platform/url_scheme.hpp"

#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <fstream>

#include "platform/environment.hpp"
#include "platform/fs.hpp"
#include "platform/linux/spawn_helper.hpp"
#include "platform/random.hpp"

namespace velmarix::platform {

std::filesystem::path applications_folder() {
  // Used only when absolute; otherwise $HOME/.local/share/applications, with "/" in place of an
  // unset HOME.
  if (auto data = environment_variable("XDG_DATA_HOME"); data && !data->empty() && data->front() == '/') {
    return std::filesystem::path(*data) / "applications";
  }
  auto home = environment_variable("HOME");
  return std::filesystem::path(home ? *home : "/") / ".local" / "share" / "applications";
}

std::string desktop_entry(std::string_view product, const std::filesystem::path& executable, std::string_view scheme) {
  // Exec's quoting: the path in double quotes, with ", `, $ and \ escaped
  // (and the backslash doubled again by the value's own escaping).
  std::string exec = "\"";
  for (char c : executable.native()) {
    // In the file, a"b becomes "a\\"b" and a\b becomes "a\\\\b".
    if (c == '"' || c == '`' || c == '$') exec += "\\\\";
    if (c == '\\') exec += "\\\\\\";
    exec += c;
  }
  exec += "\"";
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Name=" + std::string(product) + "\n";
  // %u passes the opened URL as one argument.
  out += "Exec=" + exec + " %u\n";
  out += "Terminal=false\n";
  out += "NoDisplay=true\n";
  out += "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
  return out;
}

std::error_code register_url_scheme(const std::filesystem::path& folder, std::string_view file_name,
                                    std::string_view entry, std::string_view scheme, bool make_default) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ec;
  std::filesystem::path target = folder / std::string(file_name);
  // Every start registers the entry, and two starts at once write it at
  // once: each write has a temporary file of its own, so that neither
  // replaces the other's half-written one or moves it away under it.
  std::array<std::byte, 8> tag{};
  // Example: file name "x.desktop" gives "x.desktop.<16 hex digits>.tmp".
  random_bytes(tag);
  std::string suffix = ".";
  for (std::byte b : tag) {
    constexpr char kHex[] = "0123456789abcdef";
    suffix += kHex[std::to_integer<unsigned>(b) >> 4];
    suffix += kHex[std::to_integer<unsigned>(b) & 0xf];
  }
  std::filesystem::path temp = target;
  temp += suffix + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << entry;
    out.close();
    // Checked after close, so errors from the final flush count too. The partial file is removed.
    if (!out.good()) {
      std::filesystem::remove(temp, ec);
      return std::make_error_code(std::errc::io_error);
    }
  }
  if (auto renamed = rename_replace(temp, target)) {
    // A failed rename leaves the temporary file, so it is removed here.
    std::filesystem::remove(temp, ec);
    return renamed;
  }
  if (!make_default) return {};

  std::string program = "xdg-mime";
  std::string verb = "default";
  std::string name(file_name);
  std::string type = "x-scheme-handler/" + std::string(scheme);
  // Held in std::string objects because argv needs non-const char pointers; they live until
  // waitpid.
  char* argv[] = {program.data(), verb.data(), name.data(), type.data(), nullptr};
  pid_t pid = 0;
  if (int rc = spawn_helper(&pid, program.c_str(), argv); rc != 0) {
    return {rc, std::system_category()};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // Only EINTR is retried; any other failure returns its errno.
    if (errno != EINTR) return {errno, std::system_category()};
  }
  // A signal-ended helper or a nonzero exit both become io_error.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::make_error_code(std::errc::io_error);
  return {};
}

}  // namespace velmarix::platform
