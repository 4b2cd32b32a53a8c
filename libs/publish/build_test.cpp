/*
 * Runs build_manifest on real folders inside a temporary directory. It checks the manifest against
 * the bytes on disk by re-reading every part and every chunk origin, and it checks each refused
 * input by its exact error message. The BuildScan fixture owns the folder, writes files under
 * root_ and scans with an empty progress callback. Table-driven tests wipe and recreate root_
 * before each case. Failures that depend on permissions run inside WithoutPermissionOverride, so
 * they still fail when the tests run as root. find_root_exes and to_slash_path are also tested on
 * their own.
 */
#include "publish/build.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "base/blake3.hpp"
#include "platform/mutex.hpp"
#include "platform/testing/temp_dir.hpp"

namespace velmarix::publish {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::byte>;

// Deterministic filler: the same seed always gives the same bytes, and each 64-bit draw is cut
// down to its low byte.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::byte>(rng());
  return out;
}

Bytes text_bytes(std::string_view s) {
  Bytes out(s.size());
  // The copy is skipped for an empty view, whose data() may be null.
  if (!s.empty()) std::memcpy(out.data(), s.data(), s.size());
  return out;
}

// Reads up to `size` bytes at `offset` and shrinks the result to what was actually read. A range
// that runs past the end therefore gives a shorter buffer and a wrong hash, rather than trailing
// zeros.
Bytes read_range(const fs::path& path, std::uint64_t offset, std::uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  Bytes out(size);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// Takes the file-permission override away from this thread (and the threads it
// starts) while it lives, so that a file without read permission fails to open
// also when the tests run as root. Capabilities are per thread on Linux.
class WithoutPermissionOverride {
 public:
  // Does nothing unless the effective user is root. active_ records whether the destructor has
  // anything to restore; it stays false if capget or capset fails.
  WithoutPermissionOverride() {
    if (::geteuid() != 0) return;
    active_ = ::syscall(SYS_capget, &header_, saved_) == 0;
    if (!active_) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Both capabilities are numbered below 32, so they sit in the first of the two data words.
    // Only the effective set is cleared; the permitted set stays untouched, so the destructor's
    // capset may raise them again.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutPermissionOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  // Version 3 uses two data structs, one per 32 capability bits; pid 0 means the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

class BuildScan : public ::testing::Test {
 public:
  void SetUp() override { fs::create_directories(root_); }

  // Parent folders are created first, so `rel` may be a nested path such as data/big.bin.
  void write(const std::string& rel, const Bytes& data) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  void write(const std::string& rel, std::string_view text) { write(rel, text_bytes(text)); }

  static BuildInput input() {
    BuildInput in;
    in.game_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    in.platform = "windows-x86_64";
    in.version = "1.0.0";
    return in;
  }

  content::Result<ScannedBuild> scan(const BuildInput& in = input(), const std::atomic<bool>* cancel = nullptr) {
    return build_manifest(root_, in, {}, cancel);
  }

  platform::testing::TempDir tmp_;
  // Members are initialised in declaration order, so base_ and root_ come after tmp_. root_ is a
  // subfolder of base_, which leaves room beside it for links, missing roots and other roots.
  const fs::path base_ = tmp_.path();
  const fs::path root_ = base_ / "build";
};

TEST_F(BuildScan, scans_a_folder_into_a_manifest_the_push_can_read_back) {
  // The maximum chunk is 4 MiB, so this 6 MiB file takes at least two chunks. With the three
  // non-empty small files that makes at least five chunks, which is what the count check below
  // needs.
  const Bytes big = random_bytes(6 << 20, 1);
  write("Game.exe", "MZ");
  write("a.txt", "lower");
  write("B.txt", "upper");
  write("data/big.bin", big);
  write("data/empty", "");
  // Empty folders, even nested ones, produce no manifest entry: only files are listed.
  fs::create_directories(root_ / "data/nothing/here");
  // A program of a Linux build: its execute bit becomes the mode "exec".
  fs::permissions(root_ / "a.txt", fs::perms::owner_exec, fs::perm_options::add);

  BuildInput in = input();
  in.args = {"--fullscreen", "a b"};
  auto got = build_manifest(root_, in, {}, nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  const content::Manifest& m = got->manifest;

  std::vector<std::string> paths;
  for (const auto& f : m.files) paths.push_back(f.path);
  // The order is byte-wise: the upper-case 'B' and 'G' sort before 'a'.
  EXPECT_EQ(paths, (std::vector<std::string>{"B.txt", "Game.exe", "a.txt", "data/big.bin", "data/empty"}));
  ASSERT_EQ(got->files.size(), m.files.size());
  for (std::size_t i = 0; i < m.files.size(); ++i) EXPECT_EQ(got->files[i], root_ / m.files[i].path);

  EXPECT_EQ(m.format, 1u);
  EXPECT_EQ(m.game_id, in.game_id);
  EXPECT_TRUE(
      std::regex_match(m.build_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(m.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << m.created_at;
  EXPECT_EQ(m.chunking, (content::Chunking{"fastcdc-v2020", 262144, 1048576, 4194304}));
  EXPECT_EQ(m.hash, "blake3");
  EXPECT_EQ(m.compression, "zstd");
  EXPECT_EQ(m.launch, (content::Launch{"Game.exe", {"--fullscreen", "a b"}, "."}));
  EXPECT_TRUE(m.symlinks.empty());
  // Install size is the sum of the file sizes: 6 MiB + 2 ("MZ") + 5 ("lower") + 5 ("upper"); the
  // empty file adds 0.
  EXPECT_EQ(m.install_size, big.size() + 2 + 5 + 5);
  EXPECT_GT(m.chunks.size(), 4u);

  std::uint64_t download = 0;
  for (const auto& c : m.chunks) download += c.stored_size;
  EXPECT_EQ(m.download_size, download);

  // Every file is its parts in order, and every chunk can be read back from
  // its origin: that is all the push has to go on.
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    const content::FileEntry& f = m.files[i];
    EXPECT_EQ(f.mode, f.path == "a.txt" ? content::FileMode::Exec : content::FileMode::File) << f.path;
    std::uint64_t offset = 0;
    base::Blake3Hasher whole;
    for (const content::Part& p : f.parts) {
      ASSERT_LT(p.chunk, m.chunks.size());
      // Every part takes a whole chunk from its start. A file is therefore the concatenation of
      // its chunks, and `offset` tracks the position in the file.
      EXPECT_EQ(p.offset, 0u);
      EXPECT_EQ(p.len, m.chunks[p.chunk].size);
      Bytes slice = read_range(got->files[i], offset, p.len);
      EXPECT_EQ(base::blake3_hex(slice), m.chunks[p.chunk].hash);
      whole.update(slice);
      offset += p.len;
    }
    EXPECT_EQ(offset, f.size);
    EXPECT_EQ(whole.hex(), f.hash);
  }
  // origins runs parallel to chunks. Hashing the range each origin names must give the chunk's
  // hash, because that range is all the push re-reads.
  ASSERT_EQ(got->origins.size(), m.chunks.size());
  for (std::size_t c = 0; c < m.chunks.size(); ++c) {
    const ChunkOrigin& o = got->origins[c];
    EXPECT_EQ(base::blake3_hex(read_range(got->files.at(o.file), o.offset, m.chunks[c].size)), m.chunks[c].hash);
  }
  auto json = content::manifest_to_json(m);
  ASSERT_TRUE(json.has_value());
  // manifest_json must be exactly the serialisation of the returned manifest, not of some other
  // state.
  EXPECT_EQ(got->manifest_json, *json);
  EXPECT_EQ(got->root, root_);
}

TEST_F(BuildScan, equal_content_is_stored_once_with_its_first_origin_in_path_order) {
  const Bytes content = random_bytes(3 << 20, 2);
  write("z.bin", content);
  write("m/a.bin", content);
  write("game.exe", content);
  write("zeros", Bytes(12 << 20));  // three equal chunks of the maximum size

  // The files sort as game.exe, m/a.bin, z.bin, zeros. game.exe therefore meets the shared content
  // first and becomes the origin of its chunks, even though z.bin was written first.
  auto got = scan();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  const content::Manifest& m = got->manifest;
  ASSERT_EQ(m.files.size(), 4u);
  const content::FileEntry& first = m.files[0];  // game.exe
  ASSERT_EQ(first.path, "game.exe");
  ASSERT_GT(first.parts.size(), 1u);
  EXPECT_EQ(m.files[1].path, "m/a.bin");
  EXPECT_EQ(m.files[1].parts, first.parts);
  EXPECT_EQ(m.files[2].path, "z.bin");
  EXPECT_EQ(m.files[2].parts, first.parts);

  const content::FileEntry& zeros = m.files[3];  // '.' sorts before 'e'
  ASSERT_EQ(zeros.path, "zeros");
  // The three parts are equal, including the chunk index, so a single stored chunk serves all of
  // them.
  ASSERT_EQ(zeros.parts.size(), 3u);
  EXPECT_EQ(zeros.parts[0], zeros.parts[1]);
  EXPECT_EQ(zeros.parts[1], zeros.parts[2]);

  // The shared content's chunks are counted once, plus one chunk of zeros. The two other copies
  // and the repeated zero parts add nothing.
  ASSERT_EQ(m.chunks.size(), first.parts.size() + 1);
  std::set<std::string> hashes;
  std::uint64_t download = 0;
  for (const auto& c : m.chunks) {
    hashes.insert(c.hash);
    download += c.stored_size;
  }
  EXPECT_EQ(hashes.size(), m.chunks.size());
  EXPECT_EQ(m.download_size, download);
  // 3 × 3 MiB + 12 MiB = 21 MiB. Install size counts every copy, while download size counts each
  // stored chunk once.
  EXPECT_EQ(m.install_size, 3 * content.size() + (12 << 20));
  // Every chunk except the last comes from file 0 (game.exe). The last chunk is the zeros chunk,
  // found at offset 0 of file 3.
  for (std::size_t c = 0; c + 1 < m.chunks.size(); ++c) EXPECT_EQ(got->origins[c].file, 0u);
  EXPECT_EQ(got->origins.back(), (ChunkOrigin{3, 0}));
}

TEST_F(BuildScan, launch_command_and_slash_paths) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // empty content
    std::optional<std::string> exe, cwd;
    std::vector<std::string> mutable_files;
    std::string want_exe, want_cwd, want_error;
    std::vector<std::string> want_mutable = {};
  };
  // Every file is empty, so each case tests only the choice of launch exe, the slash conversion
  // and the error text.
  const Case cases[] = {
      {"the only root exe keeps its case", {"Game.EXE", "readme"}, {}, {}, {}, "Game.EXE", "."},
      {"exe below the root is not picked",
       {"bin/game.exe"},
       {},
       {},
       {},
       "",
       "",
       "invalid manifest: no .exe at the root of the folder: pass --exe"},
      {"several root exes",
       {"a.exe", "b.exe", "sub/c.exe"},
       {},
       {},
       {},
       "",
       "",
       "invalid manifest: several .exe at the root of the folder: pass --exe"},
      {"given paths take forward slashes",
       {"bin/game.exe", "bin/data/save"},
       "bin\\game.exe",
       "bin\\data",
       {"bin\\data\\save"},
       "bin/game.exe",
       "bin/data",
       "",
       {"bin/data/save"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The root is rebuilt for each case, so files from one case cannot make another case's exe
    // choice ambiguous.
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& f : c.files) write(f, "");
    BuildInput in = input();
    in.exe = c.exe;
    in.cwd = c.cwd;
    in.mutable_files = c.mutable_files;
    auto got = scan(in);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.want_error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->manifest.launch.exe, c.want_exe);
    EXPECT_EQ(got->manifest.launch.cwd, c.want_cwd);
    EXPECT_EQ(got->manifest.mutable_files, c.want_mutable);
    // Only empty files: nothing to store.
    EXPECT_TRUE(got->manifest.chunks.empty());
    EXPECT_EQ(got->manifest.install_size, 0u);
    EXPECT_EQ(got->manifest.download_size, 0u);
  }
}

TEST_F(BuildScan, given_build_id_is_kept) {
  write("game.exe", "x");
  BuildInput in = input();
  in.build_id = "0190a1b2-c3d4-7e5f-8a9b-000000000001";
  auto got = scan(in);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->manifest.build_id, *in.build_id);
}

// A root that is itself a link is followed. The full paths keep the link path as given, not the
// path of its target.
TEST_F(BuildScan, root_that_links_to_a_folder_is_followed) {
  write("game.exe", "x");
  fs::create_directory_symlink(root_, base_ / "via");
  auto got = build_manifest(base_ / "via", input(), {}, nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->files.at(0), base_ / "via" / "game.exe");
}

TEST_F(BuildScan, refuses_what_a_build_may_not_hold) {
  struct Case {
    const char* name;
    std::function<void(BuildScan&)> make;
    std::string root;  // relative to the test's base folder
    std::string message;
  };
  // Binding a Unix socket to a path leaves a socket file behind after the descriptor is closed,
  // and that file is all the case needs.
  auto sock = [](const fs::path& p) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
  };
  // Prefix of the messages that name a file under the build root.
  const std::string root = (base_ / "build").string();
  const Case cases[] =
      {
          {"empty folder", [](BuildScan&) {}, "build", "invalid manifest: the build folder is empty"},
          {"only empty folders", [](BuildScan& t) { fs::create_directories(t.root_ / "a/b"); }, "build",
           "invalid manifest: the build folder is empty"},
          {"missing root", [](BuildScan&) {}, "nope", "i/o error on " + (base_ / "nope").string() + ": not a folder"},
          {"root is a file", [](BuildScan& t) { t.write("game.exe", "x"); }, "build/game.exe",
           "i/o error on " + root + "/game.exe: not a folder"},
          {"link to a file inside",
           [](BuildScan& t) {
    // The link points at a file inside the build and is still refused: links are refused whatever
    // their target.
    t.write("game.exe", "x");
    fs::create_directories(t.root_ / "sub");
    fs::create_symlink("../game.exe", t.root_ / "sub/link");
           },
           "build", "invalid path `sub/link`: links are not allowed in a build"},
          {"link to a folder inside",
           [](BuildScan& t) {
    t.write("data/x", "x");
    fs::create_directory_symlink(t.root_ / "data", t.root_ / "more");
           },
           "build", "invalid path `more`: links are not allowed in a build"},
             {"named pipe",
              [](BuildScan& t) {
    // game.exe keeps the folder from being empty. The pipe must be refused by its kind, because
    // opening a FIFO could block the scan.
    t.write("game.exe", "x");
    ::mkfifo((t.root_ / "pipe").c_str(), 0600);
              },
              "build", "invalid path `pipe`: only regular files and folders are allowed in a build"},
      {"socket",
       [&](BuildScan& t) {
    t.write("game.exe", "x");
    sock(t.root_ / "sock");
       },
       "build", "invalid path `sock`: only regular files and folders are allowed in a build"},
      {"name that is not Unicode", [](BuildScan& t) { t.write("bad\xff.exe", "x"); }, "build",
       "invalid path `bad\xef\xbf\xbd.exe`: file name is not valid Unicode"},
      {"names equal ignoring case",
       [](BuildScan& t) {
    // These two names can coexist on the test's file system, but they are equal when case is
    // ignored, so the scan refuses the pair.
    t.write("game.exe", "x");
    t.write("Readme.txt", "1");
    t.write("README.TXT", "2");
       },
       "build", "invalid path `Readme.txt`: collides with another path (case-insensitive)"},
      {"file and folder of one name",
       [](BuildScan& t) {
    // 'a' and 'A' collide when case is ignored, one as a file and the other as a folder.
    t.write("a", "x");
    t.write("A/b", "y");
       },
       "build", "invalid path `a`: is both a file and a folder"},
      {"reserved name", [](BuildScan& t) { t.write("con.txt", "x"); }, "build",
       "invalid path `con.txt`: reserved name on Windows"},
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    c.make(*this);
    // The root is given relative to base_, so a case can point at a missing root or at a file.
    auto got = build_manifest(base_ / c.root, input(), {}, nullptr);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST_F(BuildScan, first_failure_in_path_order_wins) {
  struct Case {
    const char* name;
    std::vector<std::string> unreadable;
    std::vector<std::string> empty;
    bool cancel;
    std::string want;  // "" for success
  };
  const std::string root = root_.string();
  // Cancel is set before the scan starts. A non-empty readable file then fails as cancelled, an
  // empty file still succeeds, and an unreadable file fails on permission. The error reported is
  // the one from the first failing file in path order. In case two, a is empty and succeeds, b is
  // denied, and c onward are cancelled, so b's error wins.
  const Case cases[] = {
      {"earliest unreadable file", {"d", "b"}, {}, false, "i/o error on " + root + "/b: Permission denied"},
      {"an unreadable file before a cancelled one",
       {"b"},
       {"a"},
       true,
       "i/o error on " + root + "/b: Permission denied"},
      {"a cancelled file before an unreadable one", {"c"}, {}, true, "operation cancelled"},
      {"cancel after everything was read", {}, {"a", "b", "c", "d", "e", "game.exe"}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    // All six files are either empty or hold the same 300000 bytes from seed 9. Each outcome
    // therefore depends only on names, emptiness and permissions.
    for (const char* name : {"a", "b", "c", "d", "e", "game.exe"}) {
      bool empty = std::find(c.empty.begin(), c.empty.end(), name) != c.empty.end();
      write(name, empty ? Bytes{} : random_bytes(300000, 9));
    }
    for (const auto& name : c.unreadable) fs::permissions(root_ / name, fs::perms::none);
    std::atomic<bool> cancel{c.cancel};
    // It is created after the files are set up and lasts one iteration, so the override comes back
    // before the next case resets the folder.
    WithoutPermissionOverride restricted;
    auto got = scan(input(), &cancel);
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

// A folder without list permission fails the walk itself, and the error names that folder rather
// than the file inside it.
TEST_F(BuildScan, folder_that_cannot_be_listed_fails_the_walk) {
  write("game.exe", "x");
  write("locked/inside", "y");
  fs::permissions(root_ / "locked", fs::perms::none);
  WithoutPermissionOverride restricted;
  auto got = scan();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "i/o error on " + (root_ / "locked").string() + ": Permission denied");
}

// The one-millisecond sleep widens the window in which a second, concurrent call would find
// `inside` still set and mark overlapped.
TEST_F(BuildScan, progress_comes_from_one_other_thread_and_never_passes_the_total) {
  write("game.exe", random_bytes(5 << 20, 4));
  for (int i = 0; i < 20; ++i) write("data/" + std::to_string(i), random_bytes(100000, i));
  // total = 5 MiB + 20 × 100000 = 5242880 + 2000000 = 7242880 bytes, the sum of the listed sizes.
  const std::uint64_t total = (5 << 20) + 20 * 100000;
  platform::Mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  std::set<std::thread::id> threads;
  bool inside = false, overlapped = false;
  auto got = build_manifest(
      root_, input(),
      [&](std::uint64_t done, std::uint64_t all) {
    {
      platform::MutexLock lock(mutex);
      overlapped |= inside;
      inside = true;
      calls.emplace_back(done, all);
      threads.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    platform::MutexLock lock(mutex);
    inside = false;
      },
      nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_FALSE(calls.empty());
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(threads.size(), 1u);
  // The caller's own thread never reports: the callback runs only on a thread that the scan
  // starts.
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  for (const auto& [done, all] : calls) {
    EXPECT_EQ(all, total);
    EXPECT_LE(done, total);
  }
}

TEST(FindRootExes, keeps_root_files_ending_in_exe_in_any_case) {
  std::vector<content::FileEntry> files;
  for (const char* p :
       {"Game.EXE", "bin/game.exe", "readme.txt", "tool.exe", "exe", ".exe", "x.exe.bak", "\xc3\x89lan.Exe"}) {
    files.push_back({p});
  }
  // 'exe' has no dot and 'x.exe.bak' does not end in .exe, so both are dropped. '.exe' alone
  // counts. The result keeps the input order and the original case.
  EXPECT_EQ(find_root_exes(files), (std::vector<std::string>{"Game.EXE", "tool.exe", ".exe", "\xc3\x89lan.Exe"}));
}

TEST(ToSlashPath, turns_every_backslash) {
  EXPECT_EQ(to_slash_path("bin\\data\\x"), "bin/data/x");
  // Forward slashes are left as they are.
  EXPECT_EQ(to_slash_path("a/b"), "a/b");
}

}  // namespace
}  // namespace velmarix::publish
