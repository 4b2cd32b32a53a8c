#include "platform/program.hpp"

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
  ::execv(program.c_str(), argv.data());
  return {errno, std::system_category()};
}

}  // namespace velmarix::platform
