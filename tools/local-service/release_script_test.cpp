// scripts/release.sh against the client's own version reader and the local
// service's web host: a version the client cannot read is refused, and every
// release it makes is served at the address its manifest names.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "local-service/testing/service_fixture.hpp"
#include "platform/testing/program_file.hpp"
#include "updater/semver.hpp"

namespace velmarix::local_service {
namespace {

namespace fs = std::filesystem;

// Wraps a path in single quotes so that the shell passes it to the script as one argument, blanks
// and all.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(ReleaseScriptTest, makes_only_releases_the_client_reads_and_the_web_host_serves) {
  testing::ServiceFixture f;
  const fs::path source = VELMARIX_SOURCE_DIR;
  const fs::path client = f.root() / "client";
  fs::create_directories(client);
  // The client directory given to the script as --client-dir holds one executable file named
  // velmarix whose only content is a shell line.
  platform::testing::write_program(client / "velmarix", "#!/bin/sh\n");
  const fs::path out = f.root() / "data";
  // Each call runs release.sh through the shell with all its output discarded and gives back
  // std::system's status; only zero counts as success below. Every run writes under the same out
  // directory, so each loop clears the releases there before calling.
  const auto release = [&](const std::string& versions) {
    std::string command = quoted(source / "scripts" / "release.sh") + " " + versions + " --out " + quoted(out) +
                          " --client-dir " + quoted(client) + " --base-url " + f.service().web_base() + " --key " +
                          quoted(source / "testdata" / "updater" / "dev-updater.key") + " >/dev/null 2>&1";
    return std::system(command.c_str());
  };

  // The expected outcome is never written here: each version is put to the client's own
  // parse_semver, and the script must agree with it. The first of the two long numbers is 2^64 −
  // 1, the largest unsigned 64-bit value, and the last is one past it.
  const char* versions[] = {"0.4.0+build.7",
                            "1.0.0-rc.1",
                            "1.0.0-rc.1+exp.sha.5114f85",
                            "18446744073709551615.0.0",
                            "01.2.3",
                            "1.2.3-",
                            "1.2.3+",
                            "1.0.0-01",
                            "1.2",
                            "v1.2.3",
                            "1.2.3+build..7",
                            "18446744073709551616.0.0"};
  for (const char* version : versions) {
    SCOPED_TRACE(version);
    // Without this, a refused version would still find the manifest of the version released before
    // it and the checks below would read that one.
    fs::remove_all(out / "releases");
    const int status = release(std::string("--version '") + version + "'");
    const bool readable = updater::parse_semver(version).has_value();
    // The script succeeds exactly when the client reads the version: a release the client could
    // not read fails, and so does a refusal of one it reads.
    ASSERT_EQ(status == 0, readable) << "status " << status;
    if (!readable) continue;

    auto web = f.raw_web();
    auto manifest_answer = web.Get("/releases/client/stable/latest.json");
    ASSERT_TRUE(manifest_answer);
    ASSERT_EQ(manifest_answer->status, 200);
    auto manifest = nlohmann::json::parse(manifest_answer->body);
    // The manifest keeps the version exactly as given, build metadata and pre-release parts
    // included.
    EXPECT_EQ(manifest["version"], version);
    std::string url = manifest["platforms"]["linux-x86_64-tar"]["url"];
    // The archive's address must begin with the web host's base, so that cutting the base off
    // leaves a path that the same host is asked for.
    ASSERT_TRUE(url.starts_with(f.service().web_base())) << url;
    auto archive = web.Get(url.substr(f.service().web_base().size()));
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->status, 200) << url;
    EXPECT_GT(archive->body.size(), 0u);
  }

  // The minimum version goes into the manifest as it stands: only one the
  // client reads, and never text that would end the manifest's string.
  const char* minimums[] = {"0.4.0", "1.0.0-rc.1+exp.5", "01.0.0", "v1.0.0", "1.0", R"(1.0.0","x":")"};
  for (const char* minimum : minimums) {
    SCOPED_TRACE(minimum);
    fs::remove_all(out / "releases");
    const int status = release(std::string("--version 1.0.0 --minimum-version '") + minimum + "'");
    const bool readable = updater::parse_semver(minimum).has_value();
    ASSERT_EQ(status == 0, readable) << "status " << status;
    if (!readable) {
      // A refused minimum leaves no manifest behind, not even one without the minimum.
      EXPECT_FALSE(fs::exists(out / "releases" / "client" / "stable" / "latest.json"));
      continue;
    }
    std::ifstream written(out / "releases" / "client" / "stable" / "latest.json");
    // Parsed without exceptions: text that an injected quote broke yields a discarded value, so
    // the equality below fails instead of aborting the test.
    auto manifest = nlohmann::json::parse(written, nullptr, false);
    EXPECT_EQ(manifest["minimum_version"], minimum);
  }
}

}  // namespace
}  // namespace velmarix::local_service
