#include "platform/program.hpp"

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>

namespace velmarix::platform {

std::expected<std::filesystem::path, std::error_code> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec);
  return path;
}

std::error_code replace_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string self = program.string();
  argv.push_back(self.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new program is a client of its own: a descriptor a library opened
  // without close-on-exec (and the instance lock with it, were it one) must
  // not outlive this one. Only exec acts on the mark, so a failed exec loses
  // nothing.
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(program.c_str(), argv.data());
  return {errno, std::system_category()};
}

}  // namespace velmarix::platform
