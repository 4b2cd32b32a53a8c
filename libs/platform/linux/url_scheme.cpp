#include "platform/url_scheme.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <fstream>

#include "platform/environment.hpp"
#include "platform/fs.hpp"
#include "platform/linux/spawn_helper.hpp"

namespace velmarix::platform {

std::filesystem::path applications_folder() {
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
    if (c == '"' || c == '`' || c == '$') exec += "\\\\";
    if (c == '\\') exec += "\\\\\\";
    exec += c;
  }
  exec += "\"";
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Name=" + std::string(product) + "\n";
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
  std::filesystem::path temp = target;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << entry;
    if (!out.good()) return std::make_error_code(std::errc::io_error);
  }
  if (auto renamed = rename_replace(temp, target)) return renamed;
  if (!make_default) return {};

  std::string program = "xdg-mime";
  std::string verb = "default";
  std::string name(file_name);
  std::string type = "x-scheme-handler/" + std::string(scheme);
  char* argv[] = {program.data(), verb.data(), name.data(), type.data(), nullptr};
  pid_t pid = 0;
  if (int rc = spawn_helper(&pid, program.c_str(), argv); rc != 0) {
    return {rc, std::system_category()};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {errno, std::system_category()};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::make_error_code(std::errc::io_error);
  return {};
}

}  // namespace velmarix::platform
