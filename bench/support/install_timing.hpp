#pragma once
// One timed install of a build with 8 workers on the "stable" channel, the
// rate the install benchmarks compare their sources by. The installed folder
// is removed afterwards (outside the timing) so rounds do not fill the disk.

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "install/install.hpp"
#include "platform/fs.hpp"
#include "support/timing.hpp"

namespace bench {

inline double install_seconds(const std::filesystem::path& dir, const velmarix::content::VerifiedManifest& manifest,
                              velmarix::content::ChunkSource& source) {
  velmarix::install::InstallOptions options;
  options.channel = "stable";
  options.workers = 8;
  const auto start = Clock::now();
  auto report = velmarix::install::install_build(dir, manifest, source, options);
  const double seconds = seconds_since(start);
  if (!report) {
    std::fprintf(stderr, "install failed: %s\n", report.error().message().c_str());
    std::exit(1);
  }
  (void)velmarix::platform::remove_tree(dir);
  return seconds;
}

}  // namespace bench
