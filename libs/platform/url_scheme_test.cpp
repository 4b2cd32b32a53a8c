/*
 * Tests the desktop entry text and the write that registers it. The entry must quote the program
 * path, and a '$' in that path gets a double backslash in front of it. The written file must hold
 * exactly the entry. Four threads that each register the same entry 50 times must all succeed and
 * leave only one complete file. Every registration passes make_default false, so xdg-mime is never
 * run.
 */
#include "platform/url_scheme.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform {
namespace {

// Sorted names, so a temporary sibling left behind would show up as an extra name, whatever order
// the listing returns.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

TEST(UrlSchemeTest, the_entry_names_the_scheme_and_quotes_the_program) {
  std::string entry = desktop_entry("Velmarix", "/opt/My Games/velmarix", "velmarix");
  EXPECT_NE(entry.find("Exec=\"/opt/My Games/velmarix\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/velmarix;\n"), std::string::npos);
  EXPECT_NE(desktop_entry("V", "/a$b", "v").find("Exec=\"/a\\\\$b\" %u"), std::string::npos);

  testing::TempDir dir;
  // The applications folder does not exist in the fresh temporary directory, so success here also
  // shows that registration creates it.
  ASSERT_FALSE(register_url_scheme(dir.path() / "applications", "velmarix.desktop", entry, "velmarix", false));
  std::ifstream in(dir.path() / "applications" / "velmarix.desktop");
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, entry);
  EXPECT_EQ(names_in(dir.path() / "applications"), std::vector<std::string>{"velmarix.desktop"});
}

// Two starts at once each register the entry: both writes succeed and leave
// the whole entry, never a temporary file.
TEST(UrlSchemeTest, starts_registering_at_once_each_succeed) {
  testing::TempDir dir;
  const std::string entry = desktop_entry("Velmarix", "/opt/velmarix", "velmarix");
  std::atomic<int> failures{0};
  std::vector<std::thread> starts;
  // 4 threads × 50 rounds give 200 writes of one file that race on the temporary sibling and on
  // replacing the final file. Any non-zero error code counts as a failure.
  for (int s = 0; s < 4; ++s) {
    starts.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        if (register_url_scheme(dir.path() / "applications", "velmarix.desktop", entry, "velmarix", false)) {
          ++failures;
        }
      }
    });
  }
  for (auto& start : starts) start.join();
  EXPECT_EQ(failures.load(), 0);
  std::ifstream in(dir.path() / "applications" / "velmarix.desktop");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), entry);
  EXPECT_EQ(names_in(dir.path() / "applications"), std::vector<std::string>{"velmarix.desktop"});
}

}  // namespace
}  // namespace velmarix::platform
