#include "platform/url_scheme.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_dir.hpp"

namespace velmarix::platform {
namespace {

TEST(UrlSchemeTest, the_entry_names_the_scheme_and_quotes_the_program) {
  std::string entry = desktop_entry("Velmarix", "/opt/My Games/velmarix", "velmarix");
  EXPECT_NE(entry.find("Exec=\"/opt/My Games/velmarix\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/velmarix;\n"), std::string::npos);
  EXPECT_NE(desktop_entry("V", "/a$b", "v").find("Exec=\"/a\\\\$b\" %u"), std::string::npos);

  testing::TempDir dir;
  ASSERT_FALSE(register_url_scheme(dir.path() / "applications", "velmarix.desktop", entry, "velmarix", false));
  std::ifstream in(dir.path() / "applications" / "velmarix.desktop");
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, entry);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "applications" / "velmarix.desktop.tmp"));
}

}  // namespace
}  // namespace velmarix::platform
