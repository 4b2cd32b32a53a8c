/*
 * Builds two in-memory manifests for tests: a fixed small one whose totals agree with its chunks
 * and files, and a generated one. generated_manifest starts from sample_manifest and keeps its
 * header fields, then replaces the chunks, files and totals with deterministic pseudo-random ones,
 * so a header change in sample_manifest reaches both.
 */
#include "content/testing/sample_manifest.hpp"

#include <cstdio>

#include "base/blake3.hpp"

namespace velmarix::content::testing {

Manifest sample_manifest() {
  Manifest m;
  m.format = 1;
  m.game_id = "0b7e5a1c-3f4d-4e2a-9c1b-6d8e7f9a0b1c";
  m.build_id = "5d2c8e4f-1a3b-4c5d-8e9f-0a1b2c3d4e5f";
  m.platform = "windows-x86_64";
  m.version = "1.0.0";
  m.created_at = "2026-01-02T03:04:05Z";
  m.chunking = {"fastcdc-v2020", 262144, 1048576, 4194304};
  m.hash = "blake3";
  m.compression = "zstd";
  m.launch = {"bin/game.exe", {"--fullscreen"}, "bin"};
  m.chunks = {
      {std::string(64, 'a'), 100, 60},
      {std::string(64, 'b'), 50, 50},
  };
  // Parts are chunk index, offset and length: game.exe takes all 100 bytes of chunk 0 plus the
  // first 20 of chunk 1, data/a.pak takes chunk 1's other 30 bytes from offset 20, and the empty
  // readme.txt has no parts.
  m.files = {
      {"bin/game.exe", 120, std::string(64, 'c'), FileMode::Exec, {{0, 0, 100}, {1, 0, 20}}},
      {"data/a.pak", 30, std::string(64, 'd'), FileMode::File, {{1, 20, 30}}},
      {"readme.txt", 0, std::string(64, 'e'), FileMode::File, {}},
  };
  // install_size is the file sizes 120+30+0; download_size is the stored chunk sizes 60+50.
  m.install_size = 150;
  m.download_size = 110;
  m.mutable_files = {"data/a.pak"};
  return m;
}

}  // namespace velmarix::content::testing

namespace velmarix::content::testing {

Manifest generated_manifest(std::size_t files, std::size_t chunks) {
  Manifest m = sample_manifest();
  m.chunks.clear();
  m.files.clear();
  m.mutable_files.clear();
  m.launch = {"game.exe", {}, "."};
  m.install_size = 0;
  m.download_size = 0;

  // An xorshift generator from a fixed nonzero seed, so every call yields the same sizes; a zero
  // state would stay zero.
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  m.chunks.reserve(chunks);
  for (std::size_t i = 0; i < chunks; ++i) {
    // Size falls in [16384, 1048576) and stored size in [size/2, size): for size 20000, stored is
    // 10000 to 19999.
    std::uint64_t size = 16384 + next() % (1048576 - 16384);
    std::uint64_t stored = size / 2 + next() % (size / 2);
    m.chunks.push_back({base::blake3_hex("chunk " + std::to_string(i)), size, stored});
    m.download_size += stored;
  }
  m.files.reserve(files);
  for (std::size_t k = 0; k < files; ++k) {
    FileEntry f;
    // The last file is the executable, which matches the launch entry set above.
    if (k + 1 == files) {
      f.path = "game.exe";
      f.mode = FileMode::Exec;
    } else {
      char name[32];
      std::snprintf(name, sizeof name, "data/%07zu.pak", k);
      f.path = name;
    }
    f.hash = base::blake3_hex("file " + std::to_string(k));
    // Integer division deals the chunks out in order. With 3 files over 7 chunks, the files get
    // chunks 0-1, 2-3 and 4-6. With fewer chunks than files, some files get no parts and size 0.
    for (std::size_t c = k * chunks / files; c < (k + 1) * chunks / files; ++c) {
      f.parts.push_back({static_cast<std::uint32_t>(c), 0, m.chunks[c].size});
      f.size += m.chunks[c].size;
    }
    m.install_size += f.size;
    m.files.push_back(std::move(f));
  }
  return m;
}

}  // namespace velmarix::content::testing
