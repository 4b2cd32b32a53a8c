#pragma once
// Test helper: a small build folder of a game (a launch script and a data
// file of 900 KiB) scanned into a manifest and its chunks, as a publisher
// would, and the stored body of each chunk. Header-only, like the other helpers here.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "content/store.hpp"
#include "platform/file.hpp"
#include "publish/build.hpp"

namespace velmarix::local_service::testing {

inline publish::ScannedBuild scan_folder(const std::filesystem::path& root, const std::string& game_id,
                                         const std::string& platform = "linux-x86_64",
                                         const std::string& version = "0.1.0") {
  std::filesystem::create_directories(root / "data");
  std::ofstream(root / "run.sh") << "#!/bin/sh\necho hollow\n";
  std::filesystem::permissions(root / "run.sh", std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  std::string level(900 * 1024, '\0');
  for (std::size_t i = 0; i < level.size(); ++i) level[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream(root / "data" / "level.bin", std::ios::binary) << level;
  publish::BuildInput input;
  input.game_id = game_id;
  input.platform = platform;
  input.version = version;
  input.exe = "run.sh";
  auto scanned = publish::build_manifest(root, input, {}, nullptr);
  if (!scanned) ADD_FAILURE() << scanned.error().message();
  return std::move(*scanned);
}

// The stored (compressed) body of the build's chunk `hash`, read from the
// scanned folder.
inline std::vector<std::byte> stored_chunk(const publish::ScannedBuild& build, const std::string& hash) {
  for (std::size_t i = 0; i < build.manifest.chunks.size(); ++i) {
    if (build.manifest.chunks[i].hash != hash) continue;
    auto file = platform::File::open_read(build.files[build.origins[i].file]);
    std::vector<std::byte> content(build.manifest.chunks[i].size);
    auto n = file->read_at(build.origins[i].offset, content);
    EXPECT_TRUE(n && *n == content.size());
    return content::compress_chunk(content).value();
  }
  ADD_FAILURE() << "no chunk " << hash;
  return {};
}

}  // namespace velmarix::local_service::testing
