#include "platform/testing/exfat_mount.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace velmarix::platform::testing {
namespace {

namespace fs = std::filesystem;

// Runs a shell command; its exit status and what it wrote.
struct Ran {
  int status = -1;
  std::string output;
};

Ran run(const std::string& command) {
  Ran ran;
  FILE* p = ::popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (p == nullptr) return ran;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) ran.output.append(buffer, n);
  const int status = ::pclose(p);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!ran.output.empty() && ran.output.back() == '\n') ran.output.pop_back();
  return ran;
}

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool has_program(const std::string& name) {
  return run("PATH=\"$PATH:/usr/sbin:/sbin\" command -v " + name).status == 0;
}

}  // namespace

std::expected<std::unique_ptr<ExfatMount>, std::string> ExfatMount::create(std::uint64_t bytes) {
  if (::geteuid() != 0) return std::unexpected("mounting an exFAT image needs root");
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return std::unexpected("no usable /dev/fuse");
  for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "mount", "umount"}) {
    if (!has_program(tool)) return std::unexpected(std::string(tool) + " is missing (exfatprogs, exfat-fuse)");
  }
  std::unique_ptr<ExfatMount> mount(new ExfatMount());
  const fs::path image = mount->tmp_.path() / "library.img";
  mount->mounted_ = mount->tmp_.path() / "library";
  fs::create_directories(mount->mounted_);
  { std::ofstream(image, std::ios::binary); }
  std::error_code ec;
  fs::resize_file(image, bytes, ec);
  if (ec) return std::unexpected("cannot make the image: " + ec.message());
  const std::string sbin = "PATH=\"$PATH:/usr/sbin:/sbin\" ";
  if (auto made = run(sbin + "mkfs.exfat " + quoted(image)); made.status != 0) {
    return std::unexpected("mkfs.exfat failed: " + made.output);
  }
  // As root exfat-fuse serves a block device only: mount's loop option
  // makes one, and lets it go again at the unmount.
  if (auto mounted = run(sbin + "mount -t exfat-fuse -o loop " + quoted(image) + " " + quoted(mount->mounted_));
      mounted.status != 0) {
    return std::unexpected("the mount was refused: " + mounted.output);
  }
  mount->is_mounted_ = true;
  return mount;
}

ExfatMount::~ExfatMount() {
  if (!is_mounted_) return;
  const std::string sbin = "PATH=\"$PATH:/usr/sbin:/sbin\" ";
  // A file a test left open keeps the mount busy: it goes once that closes,
  // and the FUSE server with it.
  if (run(sbin + "umount " + quoted(mounted_)).status != 0) (void)run(sbin + "umount -l " + quoted(mounted_));
}

}  // namespace velmarix::platform::testing
