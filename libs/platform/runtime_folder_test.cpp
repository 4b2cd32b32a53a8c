#include "platform/runtime_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform {
namespace {

EnvironmentLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

std::filesystem::path folder(const std::filesystem::path& path, mode_t mode) {
  std::filesystem::create_directories(path);
  ::chmod(path.c_str(), mode);
  return path;
}

// Every process of the user must find the same folder, and nobody else may
// write there: a runtime folder that others may write to is passed over.
TEST(UserRuntimeFolder, takes_the_first_private_folder_of_the_user) {
  testing::TempDir dir;
  const auto uid = std::to_string(::geteuid());
  const auto xdg = folder(dir.path() / "xdg", 0700);
  const auto loose = folder(dir.path() / "loose", 0777);
  const auto run_base = dir.path() / "run";
  const auto temp_base = folder(dir.path() / "tmp", 01777);
  const auto own_temp = temp_base / ("velmarix-" + uid);
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    bool run_exists;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"the variable's folder", {{"XDG_RUNTIME_DIR", xdg.string()}}, true, xdg},
      {"a folder others may write to", {{"XDG_RUNTIME_DIR", loose.string()}}, true, run_base / uid},
      {"a relative path", {{"XDG_RUNTIME_DIR", "xdg"}}, true, run_base / uid},
      {"a folder that is not there", {{"XDG_RUNTIME_DIR", (dir.path() / "none").string()}}, true, run_base / uid},
      {"no variable", {}, true, run_base / uid},
      {"no variable nor system folder", {}, false, own_temp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(run_base);
    if (c.run_exists) folder(run_base / uid, 0700);
    auto found = user_runtime_folder(environment(c.env), run_base, temp_base);
    ASSERT_TRUE(found) << found.error().path << ": " << found.error().error.message();
    EXPECT_EQ(*found, c.expected);
  }
  struct stat info {};
  ASSERT_EQ(::lstat(own_temp.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Under a folder everyone may write to, the name may have been taken first.
TEST(UserRuntimeFolder, a_temporary_folder_is_used_only_when_it_is_the_users_own_folder) {
  testing::TempDir dir;
  const auto uid = std::to_string(::geteuid());
  const auto temp_base = folder(dir.path() / "tmp", 01777);
  const auto own_temp = temp_base / ("velmarix-" + uid);
  const auto none = environment({});

  // A link to a folder elsewhere is refused and left alone.
  const auto elsewhere = folder(dir.path() / "elsewhere", 0700);
  std::filesystem::create_directory_symlink(elsewhere, own_temp);
  auto linked = user_runtime_folder(none, dir.path() / "run", temp_base);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().path, own_temp);
  EXPECT_TRUE(std::filesystem::is_symlink(own_temp));
  std::filesystem::remove(own_temp);

  // The user's own folder with a looser mode is narrowed.
  folder(own_temp, 0755);
  auto loose = user_runtime_folder(none, dir.path() / "run", temp_base);
  ASSERT_TRUE(loose);
  struct stat info {};
  ASSERT_EQ(::stat(own_temp.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Made under a umask without the owner's bits, it is still the user's to
  // write to.
  std::filesystem::remove(own_temp);
  const mode_t mask = ::umask(0277);
  auto made = user_runtime_folder(none, dir.path() / "run", temp_base);
  ::umask(mask);
  ASSERT_TRUE(made);
  ASSERT_EQ(::stat(own_temp.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(own_temp.c_str(), 4242, 4242), 0);
  auto foreign = user_runtime_folder(none, dir.path() / "run", temp_base);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().error, std::errc::permission_denied);
}

}  // namespace
}  // namespace velmarix::platform
