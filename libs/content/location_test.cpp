/*
 * Table-driven tests of the install-location rules. Each case gives a folder, an environment map
 * for Windows, and the expected reason, which is empty when the folder is accepted. verdict turns
 * a Status into that reason text, and lookup wraps a map as the environment, so no case reads the
 * real process environment. Separate tests check that variables are read again on every call, and
 * check the message produced through the platform dispatcher.
 */
#include "content/location.hpp"

#include <gtest/gtest.h>

#include <map>

namespace velmarix::content {
namespace {

using Env = std::map<std::string, std::string>;

// Any error other than RefusedLocation becomes an "unexpected ..." text, which fails the
// comparison and shows the message.
std::string verdict(const Status& s) {
  if (s) return "";
  auto* e = s.error().get_if<DepotError::RefusedLocation>();
  return e ? e->reason : "unexpected " + s.error().message();
}

platform::EnvironmentLookup lookup(const Env& env) {
  // The map is captured by copy, so the lookup stays usable after the argument is gone.
  return [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// The reasons are repeated as literals so that the tests pin the exact wording.
constexpr const char* kAbsolute = "the folder must be an absolute path";
constexpr const char* kParent = "the path contains `..`";
constexpr const char* kRoot = "the root of a drive is not allowed";
constexpr const char* kSystem = "system and Program Files folders are not allowed";

TEST(WindowsInstallLocation, rules_in_order) {
  const Env typical = {{"SystemRoot", "C:\\Windows"},         {"windir", "C:\\WINDOWS"},
                       {"ProgramFiles", "C:\\Program Files"}, {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                       {"ProgramW6432", "C:\\Program Files"}, {"ProgramData", "C:\\ProgramData"}};
  struct Case {
    const char* folder;
    Env env;
    const char* reason;
  };
  const Case cases[] = {
      {"C:\\Games", typical, ""},
      {"D:/Library/Games", typical, ""},
      {"C:games", typical, kAbsolute},
      {"\\Games", typical, kAbsolute},
      {"Games", typical, kAbsolute},
      {"", typical, kAbsolute},
      {"C:\\Games\\..\\Windows", typical, kParent},
      {"C:\\Windows\\..", typical, kParent},
      {"C:\\", typical, kRoot},
      {"C:/", typical, kRoot},
      {"C:\\.", typical, kRoot},
      {"\\\\server\\share", typical, kRoot},
      {"\\\\server\\share\\", typical, kRoot},
      {"\\\\server\\share\\games", typical, ""},
      {"//server/share/games", typical, ""},
      {"\\\\?\\C:\\", typical, kRoot},
      {"\\\\?\\UNC\\server\\share", typical, kRoot},
      {"\\\\?\\C:\\Games", typical, ""},
      // Textual comparison only: a verbatim prefix is not resolved.
      {"\\\\?\\C:\\Windows", typical, ""},
      {"C:\\Windows", typical, kSystem},
      {"c:\\wInDoWs", typical, kSystem},
      {"c:/program files/Game", typical, kSystem},
      {"C:\\Program Files (x86)\\Game", {{"ProgramFiles", "C:\\Program Files"}}, ""},
      {"C:\\Program Files (x86)\\Game", typical, kSystem},
      {"C:\\Program FilesX", typical, ""},
      {"C:\\ProgramData\\Velmarix", typical, kSystem},
      // Trailing separators of a variable do not matter; a drive root protects the drive.
      {"C:\\Windows\\Temp", {{"windir", "C:\\Windows\\\\"}}, kSystem},
      {"C:\\Games", {{"SystemRoot", "C:\\"}}, kSystem},
      {"D:\\Games", {{"SystemRoot", "C:\\"}}, ""},
      // Unset, empty and undecodable variables protect nothing.
      {"C:\\Windows", {{"SystemRoot", ""}}, ""},
      {"C:\\Windows", {{"SystemRoot", "C:\\Windows\xff"}}, ""},
      {"C:\\Windows", {}, ""},
      // Full lower-case mapping, not ASCII folding.
      {"C:\\\u00c9diteur\\x", {{"ProgramData", "c:\\\u00e9DITEUR"}}, kSystem},
      {"C:\\\u0130\\x", {{"ProgramData", "C:\\i\u0307"}}, kSystem},
  };
  for (const auto& c : cases) {
    auto result = check_windows_install_location(c.folder, lookup(c.env));
    EXPECT_EQ(verdict(result), c.reason) << c.folder;
    if (!result) {
      // A refusal must carry the folder exactly as given, without normalization.
      EXPECT_EQ(result.error().get_if<DepotError::RefusedLocation>()->path.string(), c.folder);
    }
  }
}

TEST(WindowsInstallLocation, variables_are_read_at_every_call) {
  Env env;
  int reads = 0;
  // The map is captured by reference, so setting windir between the two calls changes what the
  // second call sees.
  platform::EnvironmentLookup live = [&](std::string_view name) -> std::optional<std::string> {
    ++reads;
    auto it = env.find(std::string(name));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  EXPECT_EQ(verdict(check_windows_install_location("C:\\Windows\\Games", live)), "");
  env["windir"] = "C:\\Windows";
  EXPECT_EQ(verdict(check_windows_install_location("C:\\Windows\\Games", live)), kSystem);
  // The first call reads all six variables because none is set. The second call reads SystemRoot
  // and then stops at windir, which refuses the folder, making 6 + 2 reads.
  EXPECT_EQ(reads, 6 + 2);
}

TEST(LinuxInstallLocation, system_folders_and_shape) {
  struct Case {
    const char* folder;
    const char* reason;
  };
  const Case cases[] = {
      {"/home/ana/Games", ""},
      {"/mnt/games", ""},
      {"/tmp/x", ""},
      {"/usrlocal/games", ""},
      {"games", kAbsolute},
      {"", kAbsolute},
      {"/home/ana/../../usr", kParent},
      {"/", kRoot},
      {"//./", kRoot},
      {"/usr", kSystem},
      {"/usr/share/games", kSystem},
      {"//usr/./games", kSystem},
      {"/opt/velmarix", kSystem},
      {"/var/games", kSystem},
      {"/etc/", kSystem},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(check_linux_install_location(c.folder)), c.reason) << c.folder;
  // This goes through the compile-time dispatcher with the process environment.
  EXPECT_EQ(verdict(check_install_location("/usr/games")), kSystem);
  EXPECT_EQ(check_install_location("/usr/games").error().message(),
            "refused install location /usr/games: system and Program Files folders are not allowed");
}

}  // namespace
}  // namespace velmarix::content
