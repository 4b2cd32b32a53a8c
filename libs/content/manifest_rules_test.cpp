/*
 * Table-driven tests of validate_manifest. Each case starts from a fresh copy of the sample
 * manifest, applies one change, and expects either acceptance or one exact error message. The
 * tables pin down which rules exist and also the order in which they run, since only the first
 * failing rule is reported. Two standalone tests cover byte-order sorting of prefix paths and the
 * 256-entry mutable-file limit at its boundary.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "content/manifest.hpp"
#include "content/testing/sample_manifest.hpp"

namespace velmarix::content {
namespace {

using testing::sample_manifest;
// Largest uint64_t. Adding it to any nonzero size wraps, and the overflow cases rely on that.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// One table row: a label printed on failure, a change applied to a fresh sample, and the exact
// expected message.
struct Case {
  const char* name;
  std::function<void(Manifest&)> change;
  std::string want;  // the error's message; empty when the manifest stays valid
};

// Runs every case against its own copy of the sample, so one row's change never leaks into the
// next.
void run(const std::vector<Case>& cases) {
  // The unchanged sample must pass first. Otherwise each row's failure would point at the sample
  // rather than at the row's change.
  ASSERT_TRUE(validate_manifest(sample_manifest()));
  for (const auto& c : cases) {
    Manifest m = sample_manifest();
    c.change(m);
    auto got = validate_manifest(m);
    // There are three outcomes. An empty want demands acceptance. An accepted manifest where an
    // error was wanted is a failure. Otherwise the message must match exactly.
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else if (got) {
      ADD_FAILURE() << c.name << ": accepted, expected " << c.want;
    } else {
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
  }
}

// Concatenates s n times. The tests use it to build texts whose byte count and character count
// differ.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Header fields: ids must be lowercase hyphenated UUIDs, version is limited by characters rather
// than bytes, created_at is only checked for emptiness, and chunking min and max are not compared
// with each other.
TEST(ManifestRulesTest, header_fields) {
  // The two-byte cases show the version limit counts characters: 64 repetitions are 128 bytes and
  // pass, while 65 fail. game_id_hyphen_moved keeps all 36 characters, so the hyphen positions
  // matter, not just the length.
  run({
      {"format", [](Manifest& m) { m.format = 2; }, "invalid manifest: unsupported format 2"},
      {"game_id_upper", [](Manifest& m) { m.game_id = "0B7E5A1C-3F4D-4E2A-9C1B-6D8E7F9A0B1C"; },
       "invalid manifest: game_id is not a UUID"},
      {"game_id_braces", [](Manifest& m) { m.game_id = "{" + m.game_id + "}"; },
       "invalid manifest: game_id is not a UUID"},
      {"game_id_hyphen_moved", [](Manifest& m) { m.game_id = "0b7e5a1c3-f4d-4e2a-9c1b-6d8e7f9a0b1c"; },
       "invalid manifest: game_id is not a UUID"},
      {"build_id_short", [](Manifest& m) { m.build_id.pop_back(); }, "invalid manifest: build_id is not a UUID"},
      {"platform", [](Manifest& m) { m.platform = "Windows-x86_64"; },
       "invalid manifest: unknown platform `Windows-x86_64`"},
      {"version_empty", [](Manifest& m) { m.version = ""; }, "invalid manifest: version must have 1 to 64 characters"},
      {"version_65", [](Manifest& m) { m.version = std::string(65, 'v'); },
       "invalid manifest: version must have 1 to 64 characters"},
      {"version_64_two_byte_characters", [](Manifest& m) { m.version = repeat("\xc3\xa9", 64); }, ""},
      {"version_65_two_byte_characters", [](Manifest& m) { m.version = repeat("\xc3\xa9", 65); },
       "invalid manifest: version must have 1 to 64 characters"},
      {"created_at", [](Manifest& m) { m.created_at = ""; }, "invalid manifest: created_at is empty"},
      {"created_at_not_a_time", [](Manifest& m) { m.created_at = "yesterday"; }, ""},
      {"algo", [](Manifest& m) { m.chunking.algo = "fastcdc"; }, "invalid manifest: unknown chunking algo `fastcdc`"},
      {"min_above_max", [](Manifest& m) { m.chunking.min = m.chunking.max + 1; }, ""},
      {"hash", [](Manifest& m) { m.hash = "BLAKE3"; }, "invalid manifest: unknown hash `BLAKE3`"},
      {"compression", [](Manifest& m) { m.compression = ""; }, "invalid manifest: unknown compression ``"},
      // The first failing rule wins.
      {"several_faults",
       [](Manifest& m) {
    // Three faults at once. The expected message names format, so format is checked before
    // build_id and compression.
    m.compression = "";
    m.build_id = "";
    // Both neighbours of the sample's format 1 are refused: 0 here and 2 in the first case.
    m.format = 0;
       },
       "invalid manifest: unsupported format 0"},
  });
}

// Chunk rules on the sample's two chunks: 64 'a' with size 100 and stored_size 60, and 64 'b' with
// size 50 and stored_size 50, so download_size is 110.
TEST(ManifestRulesTest, chunks_and_download_size) {
  // The first chunk's hash. Size faults name the offending chunk by its hash.
  const std::string a(64, 'a');
  // A chunk's size may be 16 MiB (16777216) but not one byte more, and never zero. listed_twice
  // copies the first hash into the second chunk, so the duplicate is reported under that hash.
  run({
      {"hash_upper", [](Manifest& m) { m.chunks[1].hash = std::string(64, 'B'); },
       "invalid manifest: a chunk hash is not 64 lowercase hex characters"},
      {"hash_short", [](Manifest& m) { m.chunks[1].hash.pop_back(); },
       "invalid manifest: a chunk hash is not 64 lowercase hex characters"},
      {"size_zero", [](Manifest& m) { m.chunks[0].size = 0; }, "invalid manifest: chunk " + a + " has an invalid size"},
      {"size_above_16_mib", [](Manifest& m) { m.chunks[0].size = 16777217; },
       "invalid manifest: chunk " + a + " has an invalid size"},
      {"size_16_mib", [](Manifest& m) { m.chunks[0].size = 16777216; }, ""},
      {"stored_size_zero", [](Manifest& m) { m.chunks[0].stored_size = 0; },
       "invalid manifest: chunk " + a + " has a zero stored_size"},
      {"listed_twice", [&](Manifest& m) { m.chunks[1].hash = a; }, "invalid manifest: chunk " + a + " is listed twice"},
      {"download_overflows", [](Manifest& m) { m.chunks[1].stored_size = kU64Max; },
       "invalid manifest: download_size overflows"},
      // A wrapped sum would equal download_size; the overflow must be seen.
      {"download_wraps_to_the_declared_total",
       [](Manifest& m) {
    m.chunks[1].stored_size = kU64Max;
    // Chunk 0's stored_size is 60, so the declared total is 59, exactly what 60 + (2^64 - 1) wraps
    // to in 64-bit arithmetic.
    m.download_size = m.chunks[0].stored_size - 1;
       },
       "invalid manifest: download_size overflows"},
      {"download_size", [](Manifest& m) { m.download_size += 1; },
       "invalid manifest: download_size is not the sum of stored sizes"},
  });
}

// File rules on the sample's three files: bin/game.exe (120 bytes, from chunk 0 bytes 0..100 and
// chunk 1 bytes 0..20), data/a.pak (30 bytes from chunk 1 at offset 20), and the empty readme.txt.
// install_size is 150.
TEST(ManifestRulesTest, files_parts_and_install_size) {
  // Path faults use the invalid path prefix, not invalid manifest, and the reserved folder name is
  // matched without case. On chunk 1 (50 bytes), offset 21 plus length 30 ends at 51, past its
  // end. Offset 2^64 - 11 plus 30 overflows. Index 2 names no chunk, since only 0 and 1 exist.
  run({
      {"path_rule", [](Manifest& m) { m.files[2].path = "./readme.txt"; },
       "invalid path `./readme.txt`: `.` or `..` segment"},
      {"escaping_the_folder", [](Manifest& m) { m.files[2].path = "../readme.txt"; },
       "invalid path `../readme.txt`: `.` or `..` segment"},
      {"absolute", [](Manifest& m) { m.files[2].path = "/readme.txt"; }, "invalid path `/readme.txt`: absolute path"},
      {"device_name", [](Manifest& m) { m.files[2].path = "saves/Con .txt"; },
       "invalid path `saves/Con .txt`: reserved name on Windows"},
      {"bookkeeping_folder", [](Manifest& m) { m.files[2].path = "x/.VELMARIX/installed.json"; },
       "invalid path `x/.VELMARIX/installed.json`: `.velmarix` is reserved for the client"},
      {"same_path_in_other_case",
       [](Manifest& m) {
    // Duplicates data/a.pak in front of itself. Renamed to data/A.pak it still sorts first, since
    // 'A' (0x41) precedes 'a'. That leaves only the case-insensitive collision, reported against
    // the second path.
    m.files.insert(m.files.begin() + 1, m.files[1]);
    m.files[1].path = "data/A.pak";
    // Adds the copy's 30 bytes so the install_size sum still holds.
    m.install_size += 30;
       },
       "invalid path `data/a.pak`: collides with another path (case-insensitive)"},
      // Equal paths collide in the path rules before the sort rule sees them.
      {"same_path_twice", [](Manifest& m) { m.files[2].path = m.files[1].path; },
       "invalid path `data/a.pak`: collides with another path (case-insensitive)"},
      {"not_sorted", [](Manifest& m) { std::swap(m.files[1], m.files[2]); },
       "invalid manifest: files are not sorted by path"},
      {"file_hash", [](Manifest& m) { m.files[1].hash = "x"; },
       "invalid manifest: file `data/a.pak` has an invalid hash"},
      {"missing_chunk", [](Manifest& m) { m.files[1].parts[0].chunk = 2; },
       "invalid manifest: file `data/a.pak` references a missing chunk"},
      {"empty_part",
       [](Manifest& m) {
    // A zero-length part of chunk 1 adds nothing to the file size, so only the empty-part rule can
    // fail.
    m.files[1].parts.push_back({1, 0, 0});
       },
       "invalid manifest: file `data/a.pak` has an empty part"},
      {"part_range_overflows", [](Manifest& m) { m.files[1].parts[0].offset = kU64Max - 10; },
       "invalid manifest: part range overflows"},
      {"past_chunk_end", [](Manifest& m) { m.files[1].parts[0].offset = 21; },
       "invalid manifest: file `data/a.pak` reads past the end of a chunk"},
      {"parts_short_of_size", [](Manifest& m) { m.files[1].size = 31; },
       "invalid manifest: parts of `data/a.pak` do not add up to its size"},
      {"empty_file_with_size", [](Manifest& m) { m.files[2].size = 1; },
       "invalid manifest: parts of `readme.txt` do not add up to its size"},
      {"install_size", [](Manifest& m) { m.install_size = 0; },
       "invalid manifest: install_size is not the sum of file sizes"},
      {"overlapping_parts_of_one_chunk",
       [](Manifest& m) {
    // Overlapping ranges of one chunk are allowed: 0..30 and 10..50 both fit within chunk 1's 50
    // bytes.
    m.files[1].parts = {{1, 0, 30}, {1, 10, 40}};
    m.files[1].size = 70;
    // 120 + 70 + 0 = 190.
    m.install_size = 190;
       },
       ""},
      {"unreferenced_chunk",
       [](Manifest& m) {
    // Both files now read only chunk 0, so no file references chunk 1. The sizes 100 + 30 + 0 give
    // 130.
    m.files[0].parts = {{0, 0, 100}};
    m.files[0].size = 100;
    m.files[1].parts = {{0, 0, 30}};
    m.install_size = 130;
       },
       "invalid manifest: a chunk is not referenced by any file"},
      {"no_files_but_chunks",
       [](Manifest& m) {
    // No files remain but two chunks do, and the reference rule fires before anything about
    // launch.exe.
    m.files.clear();
    m.install_size = 0;
       },
       "invalid manifest: a chunk is not referenced by any file"},
      {"nothing_at_all",
       [](Manifest& m) {
    // With everything empty, the chunk and size rules pass. The first failure is launch.exe naming
    // no file.
    m.files.clear();
    m.chunks.clear();
    m.install_size = m.download_size = 0;
    m.mutable_files.clear();
       },
       "invalid manifest: launch.exe is not one of the files"},
      });
}

TEST(ManifestRulesTest, prefix_paths_sort_first) {
  // '.' (0x2e) sorts before '/' (0x2f): a.txt comes before a/b.
  Manifest m = sample_manifest();
  // Empty files without parts change neither install_size nor chunk references, so only the
  // ordering is under test.
  m.files.push_back({"z.txt", 0, std::string(64, 'e'), FileMode::File, {}});
  m.files.push_back({"z/b", 0, std::string(64, 'e'), FileMode::File, {}});
  EXPECT_TRUE(validate_manifest(m));
  // Indices 3 and 4 are the two new entries, placed after the sample's three files.
  std::swap(m.files[3], m.files[4]);
  auto got = validate_manifest(m);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "invalid manifest: files are not sorted by path");
}

// cwd must name a folder that holds a build file. bi is only a prefix of bin, and readme.txt is a
// file. cwd also goes through the path rules, so ./bin and the empty text fail as paths.
TEST(ManifestRulesTest, launch_platform_links_and_mutable_files) {
  // Windows builds need launch.exe to end in .exe, compared without case, and refuse symlinks. A
  // link's own path is checked, but its target is not. The mutable cases show that the count limit
  // is checked before entries are looked up, that lookups are exact in case, that launch.exe
  // cannot be mutable, and that duplicates are refused.
  run({
      {"exe_not_a_file", [](Manifest& m) { m.launch.exe = "bin/Game.exe"; },
       "invalid manifest: launch.exe is not one of the files"},
      {"cwd_root", [](Manifest& m) { m.launch.cwd = "."; }, ""},
      {"cwd_prefix_of_a_folder_name", [](Manifest& m) { m.launch.cwd = "bi"; },
       "invalid manifest: launch.cwd does not contain any file of the build"},
      {"cwd_is_a_file", [](Manifest& m) { m.launch.cwd = "readme.txt"; },
       "invalid manifest: launch.cwd does not contain any file of the build"},
      {"cwd_dot_prefix", [](Manifest& m) { m.launch.cwd = "./bin"; }, "invalid path `./bin`: `.` or `..` segment"},
      {"cwd_empty", [](Manifest& m) { m.launch.cwd = ""; }, "invalid path ``: empty path"},
      {"nul_in_argument", [](Manifest& m) { m.launch.args.push_back(std::string("a\0b", 3)); },
       "invalid manifest: a launch argument contains a NUL byte"},
      {"windows_exe_without_suffix",
       [](Manifest& m) {
    m.launch.exe = "readme.txt";
    m.mutable_files.clear();
       },
       "invalid manifest: launch.exe must end with .exe on Windows"},
      {"windows_exe_upper_case",
       [](Manifest& m) {
    // Renaming keeps the files sorted, since bin/ still precedes data/.
    m.files[0].path = "bin/GAME.EXE";
    m.launch.exe = "bin/GAME.EXE";
       },
       ""},
      {"windows_link",
       [](Manifest& m) {
    m.symlinks = {{"lib/x.so", "x.so.1"}};
       },
       "invalid manifest: symlinks are not allowed in a Windows build"},
      {"linux_without_exe_suffix_and_with_links",
       [](Manifest& m) {
    // Switching to Linux lifts both the .exe suffix rule and the symlink ban.
    m.platform = "linux-x86_64";
    m.launch.exe = "readme.txt";
    m.symlinks = {{"lib/x.so", "../../anywhere"}};
       },
       ""},
      {"linux_link_path_rule",
       [](Manifest& m) {
    m.platform = "linux-x86_64";
    // The first link passes, so the failure comes from the empty path of the second.
    m.symlinks = {{"lib/x.so", "t"}, {"", "t"}};
       },
       "invalid path ``: empty path"},
      {"mutable_257", [](Manifest& m) { m.mutable_files.assign(257, "not even a file"); },
       "invalid manifest: more than 256 mutable files"},
      {"mutable_not_a_file", [](Manifest& m) { m.mutable_files = {"data/A.pak"}; },
       "invalid manifest: mutable file `data/A.pak` is not one of the files"},
      {"mutable_exe", [](Manifest& m) { m.mutable_files = {"bin/game.exe"}; },
       "invalid manifest: launch.exe cannot be mutable"},
      {"mutable_twice", [](Manifest& m) { m.mutable_files.push_back("data/a.pak"); },
       "invalid manifest: mutable file `data/a.pak` is listed twice"},
      });
}

// Boundary of the mutable limit: 256 entries pass and one more fails.
TEST(ManifestRulesTest, mutable_list_of_256_files_is_accepted) {
  Manifest m = sample_manifest();
  m.mutable_files.clear();
  for (int i = 0; i < 256; ++i) {
    char name[32];
    // saves/000 to saves/255. Zero padding keeps byte order equal to numeric order.
    std::snprintf(name, sizeof name, "saves/%03d", i);
    // Zero-size files without parts leave install_size and chunk references unchanged.
    m.files.push_back({name, 0, std::string(64, 'e'), FileMode::File, {}});
    m.mutable_files.push_back(name);
  }
  // validate_manifest requires files in byte order of their paths.
  std::sort(m.files.begin(), m.files.end(), [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
  EXPECT_TRUE(validate_manifest(m));
  // zz sorts after every other path, so appending it keeps the order and changes only the count.
  m.files.push_back({"zz", 0, std::string(64, 'e'), FileMode::File, {}});
  m.mutable_files.push_back("zz");
  auto got = validate_manifest(m);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "invalid manifest: more than 256 mutable files");
}

}  // namespace
}  // namespace velmarix::content
