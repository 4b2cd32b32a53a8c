#pragma once
// Shared pieces of the install tests: a temporary store and game folder, a
// small build with shared chunks and a mutable file, and a look at folders.

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "install/install.hpp"
#include "content/testing/test_build.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::install::testing {

inline constexpr const char* kBuildA = "a1a1a1a1-0000-4000-8000-000000000001";
inline constexpr const char* kBuildB = "b2b2b2b2-0000-4000-8000-000000000002";

struct InstallFixture {
  platform::testing::TempDir tmp;
  std::filesystem::path store = tmp.path() / "store";
  std::filesystem::path dir = tmp.path() / "game";
};

inline InstallOptions install_options(std::size_t workers = 4) {
  InstallOptions o;
  o.channel = "stable";
  o.workers = workers;
  return o;
}

using FileMap = std::map<std::string, std::string>;

// A few files with shared and unique chunks, an empty file and one mutable settings file.
inline FileMap files_a() {
  return {
      {"bin/game.exe", content::testing::random_content(5000, 1)},
      {"data/level1.pak", content::testing::text_content(9000, 2)},
      {"data/level2.pak", content::testing::random_content(3000, 3)},
      {"data/copy-of-level1.pak", content::testing::text_content(9000, 2)},
      {"empty.txt", ""},
      {"config/settings.ini", "volume=3\n"},
  };
}

inline content::VerifiedManifest build_from(const std::filesystem::path& store, const char* build_id,
                                            const FileMap& files,
                                            const std::set<std::string>& mutables = {"config/settings.ini"}) {
  content::testing::TestBuild b(store, build_id);
  for (const auto& [path, content] : files) {
    if (mutables.contains(path)) {
      b.mutable_file(path, content);
    } else {
      b.file(path, content);
    }
  }
  return b.finish();
}

// Names directly inside a folder, sorted; empty when it cannot be listed.
inline std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every regular file below `dir` outside `.velmarix`, by relative path, with its bytes.
inline FileMap game_files(const std::filesystem::path& dir) {
  FileMap out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == ".velmarix") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file())
      out[it->path().lexically_relative(dir).string()] = content::testing::read_all(it->path());
  }
  return out;
}

// Every entry below `dir`, `.velmarix` included and links not followed, by
// relative path: a file with its bytes, a folder as "(folder)", a link as
// "-> " and its target.
inline FileMap tree_contents(const std::filesystem::path& dir) {
  FileMap out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto name = it->path().lexically_relative(dir).string();
    if (it->is_symlink()) {
      out[name] = "-> " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[name] = "(folder)";
    } else {
      out[name] = content::testing::read_all(it->path());
    }
  }
  return out;
}

}  // namespace velmarix::install::testing
