/*
 * Tests for FolderInstaller and the leftover cleanup. Each fixture builds an old client folder and
 * a newer release folder in a temporary directory, marks both as client folders, and packs the
 * release into the archive handed to install. install only unpacks into a working folder under
 * work_root_, and keep_release does the exchange afterwards, so the tests check the client folder
 * after each step and end by running remove_updater_leftovers over leftover_folders. Refusals are
 * checked by their exact error text and by the client folder and work_root_ being left as they
 * were. A forked child with its own mount namespace supplies a tiny volume for the full-disk case.
 */
#include "updater/folder_installer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

#include "platform/file_lock.hpp"
#include "platform/testing/temp_dir.hpp"
#include "updater/client_folder.hpp"
#include "updater/leftovers.hpp"
#include "updater/restart_guard.hpp"
#include "updater/testing/release_fixture.hpp"

namespace velmarix::updater {
namespace {

namespace fs = std::filesystem;
using testing::mark_client_folder;
using testing::pack_folder;
using testing::slurp;

// Creates missing parent folders and truncates, so a fixture can overwrite a file the setup
// already made, as the marker spoilers do.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the check flushes the stream, so a write that fails only at flush still shows
  // in the stream state.
  out.close();
  // A fixture that was not written (a file still running, a full disk) would
  // test something else than it says.
  if (!out) ADD_FAILURE() << "cannot write " << p;
}

// Sets version and announced to the same text; the tests pass 0.3.0, the version SetUp gives the
// release folder's marker.
FoundRelease release(const std::string& version) {
  FoundRelease r;
  r.version = version;
  r.announced = version;
  return r;
}

class FolderInstallerTest : public ::testing::Test {
 protected:
  // The old client holds share/old.txt and the release holds share/new.txt, so an exchange shows
  // both in the binary's text and in which text file exists.
  void SetUp() override {
    client_ = dir_.path() / "apps" / "velmarix";
    write(client_ / "velmarix", "old client");
    write(client_ / "share" / "old.txt", "old");
    next_ = dir_.path() / "next";
    write(next_ / "velmarix", "new client");
    write(next_ / "share" / "new.txt", "new");
    ::chmod((next_ / "velmarix").c_str(), 0755);
    // Marking comes after the files are written; a file added later is one the tests expect to be
    // reported as not having come with the client.
    mark_client_folder(client_);
    mark_client_folder(next_, "0.3.0");
    // work_root_ is not created here: one test expects it still absent after a refusal, and the
    // 0700 check shows that install creates it.
    work_root_ = dir_.path() / "state" / "updates";
  }
  platform::testing::TempDir dir_;
  fs::path client_, next_, work_root_;
};

// Checks both stages: install leaves the client untouched and returns a private working folder,
// and keep_release then swaps contents so the previous client ends up in the working folder's
// kWorkClient.
TEST_F(FolderInstallerTest, unpacks_the_release_beside_the_client_and_puts_it_in_place_only_when_kept) {
  FolderInstaller installer(client_ / "velmarix", work_root_);
  auto work = installer.install(release("0.3.0"), pack_folder(next_, dir_.path()));
  ASSERT_TRUE(work) << work.error();
  // Until the new client proved its start, the client's folder is as it was.
  EXPECT_EQ(slurp(client_ / "velmarix"), "old client");
  EXPECT_EQ(slurp(*work / kWorkClient / "velmarix"), "new client");
  // The working folder's name is the package, the release version and "-updater-" followed by more
  // text, the shape remove_updater_leftovers looks for.
  EXPECT_TRUE(work->filename().string().starts_with("Velmarix-0.3.0-updater-"));
  struct stat st {};
  ASSERT_EQ(::stat(work->c_str(), &st), 0);
  // Both the working folder and its root must be readable by the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(work_root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto kept = keep_release(*work, client_);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(slurp(client_ / "velmarix"), "new client");
  EXPECT_EQ(slurp(client_ / "share" / "new.txt"), "new");
  EXPECT_FALSE(fs::exists(client_ / "share" / "old.txt"));
  // The execute bit set on the release's binary in SetUp must survive packing, unpacking and the
  // exchange.
  EXPECT_EQ(fs::status(client_ / "velmarix").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // After the exchange the previous client sits where the new one was unpacked, so cleanup must
  // treat it by its own marker.
  EXPECT_EQ(slurp(*work / kWorkClient / "velmarix"), "old client");
  EXPECT_FALSE(installer.foreign_folder());  // the release's marker came with it

  // Here cleanup removes the whole working folder, because the previous client's marker names all
  // it holds; the new client stays.
  for (const auto& folder : installer.leftover_folders()) remove_updater_leftovers(folder, kPackageName);
  EXPECT_FALSE(fs::exists(*work));
  EXPECT_TRUE(fs::exists(client_ / "velmarix"));
}

// A file dropped into the client folder between install and keep_release must make the exchange
// fail, leaving that file and the old client in place.
TEST_F(FolderInstallerTest, a_file_put_into_the_folder_during_the_trial_keeps_the_previous_client_in_place) {
  FolderInstaller installer(client_ / "velmarix", work_root_);
  auto work = installer.install(release("0.3.0"), pack_folder(next_, dir_.path()));
  ASSERT_TRUE(work) << work.error();
  // Written after install has returned, so only keep_release's own check can find it.
  write(client_ / "share" / "saves.dat", "mine");
  auto kept = keep_release(*work, client_);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "the client's folder " + client_.string() +
                              " is not its own, so no update replaces it: it holds share/saves.dat, which did not "
                              "come with the client");
  EXPECT_EQ(slurp(client_ / "velmarix"), "old client");
  EXPECT_EQ(slurp(client_ / "share" / "saves.dat"), "mine");
}

TEST_F(FolderInstallerTest, a_file_put_into_the_folder_while_the_release_is_unpacked_stops_the_exchange) {
  // Adding lib and marking again makes lib a folder the marker names, so the hook's file lands
  // inside a known subfolder.
  write(client_ / "lib" / "libvx.so", "old lib");
  mark_client_folder(client_);
  FolderInstaller installer(client_ / "velmarix", work_root_);
  // The hook acts between unpacking and the exchange; the file it adds must make install refuse
  // and clear what it unpacked.
  installer.set_unpacked_hook([&] { write(client_ / "lib" / "saves.dat", "mine"); });
  auto work = installer.install(release("0.3.0"), pack_folder(next_, dir_.path()));
  ASSERT_FALSE(work) << "installed";
  EXPECT_EQ(work.error(), "the client's folder " + client_.string() +
                              " is not its own, so no update replaces it: it holds lib/saves.dat, which did not "
                              "come with the client");
  EXPECT_EQ(slurp(client_ / "lib" / "saves.dat"), "mine");
  EXPECT_EQ(slurp(client_ / "velmarix"), "old client");
  // A refusal removes the unpacked release as well, leaving work_root_ empty.
  EXPECT_TRUE(fs::is_empty(work_root_));
}

// A file that reaches the previous client after the exchange is not named by its marker, so
// cleanup removes only named entries and keeps the working folder with its marker.
TEST_F(FolderInstallerTest, the_leftover_keeps_what_the_previous_clients_marker_does_not_name) {
  write(client_ / "lib" / "libvx.so", "old lib");
  mark_client_folder(client_);
  FolderInstaller installer(client_ / "velmarix", work_root_);
  auto work = installer.install(release("0.3.0"), pack_folder(next_, dir_.path()));
  ASSERT_TRUE(work) << work.error();
  ASSERT_TRUE(keep_release(*work, client_));
  // Put into the folder after its last check: it went with the previous client.
  const auto previous = *work / kWorkClient;
  write(previous / "lib" / "saves.dat", "mine");

  // Two passes show that a later start after a partial cleanup removes nothing more and still
  // keeps the user's file.
  for (int start = 0; start < 2; ++start) {
    for (const auto& folder : installer.leftover_folders()) remove_updater_leftovers(folder, kPackageName);
    EXPECT_EQ(slurp(previous / "lib" / "saves.dat"), "mine");
    // libvx.so goes even though its lib folder stays, because only a folder that is still
    // non-empty is kept.
    EXPECT_FALSE(fs::exists(previous / "lib" / "libvx.so"));
    EXPECT_FALSE(fs::exists(previous / "velmarix"));
    EXPECT_FALSE(fs::exists(previous / "share"));
    EXPECT_TRUE(fs::exists(*work / kWorkMarker));  // still the updater's: the next start looks again
  }
  EXPECT_EQ(slurp(client_ / "velmarix"), "new client");
}

// install_and_restart must undo everything when the guard process cannot be started.
TEST_F(FolderInstallerTest, a_restart_whose_guard_cannot_start_leaves_the_client_as_it_was) {
  // The previous client's executable is text without an interpreter line:
  // this process cannot become the guard, and the new client is never
  // started unwatched.
  ::chmod((client_ / "velmarix").c_str(), 0755);
  FolderInstaller installer(client_ / "velmarix", work_root_);
  auto restarted = installer.install_and_restart(release("0.3.0"), pack_folder(next_, dir_.path()));
  ASSERT_FALSE(restarted);
  // The error text carries the system message for ENOEXEC, which exec reports for an executable
  // text file without an interpreter line.
  EXPECT_EQ(restarted.error(), "cannot start the updated client: Exec format error");
  EXPECT_EQ(slurp(client_ / "velmarix"), "old client");
  EXPECT_EQ(slurp(client_ / "share" / "old.txt"), "old");
  // The working folder is removed too, so a failed restart leaves nothing for the next start.
  EXPECT_TRUE(fs::is_empty(work_root_));
}

// Each case builds a small archive with the system tar and expects install to refuse it with a
// message beginning with the given text.
TEST_F(FolderInstallerTest, refuses_archives_that_reach_outside_or_hold_links_or_no_client) {
  struct Case {
    const char* what;
    std::string command;  // makes dir/bad.tar.zst
    std::string error;
  };
  // The commands go through the shell unquoted, so they rely on the temporary path holding no
  // spaces or shell characters.
  auto d = dir_.path().string();
  const Case cases[] = {
      {"a link",
       "mkdir -p " + d + "/l && ln -s /etc " + d + "/l/velmarix && tar --zstd -C " + d + "/l -cf " + d +
           "/bad.tar.zst .",
       "the update archive holds an entry that is not a file or folder"},
      {"a path outside",
       "mkdir -p " + d + "/o/x && echo x > " + d + "/o/escape && cd " + d + "/o/x && tar --zstd -P -cf " + d +
           "/bad.tar.zst ../escape",
       "the update archive holds a path outside its folder"},
      {"no client",
       "mkdir -p " + d + "/n && echo x > " + d + "/n/readme && tar --zstd -C " + d + "/n -cf " + d + "/bad.tar.zst .",
       "the update holds no velmarix"},
      {"not an archive", "echo nonsense > " + d + "/bad.tar.zst", "cannot read the update archive"},
      {"no marker",
       "mkdir -p " + d + "/m && echo x > " + d + "/m/velmarix && tar --zstd -C " + d + "/m -cf " + d + "/bad.tar.zst .",
       "the update is not a client folder: it carries no .velmarix-client"},
  };
  // Removing the previous case's archive first means a command that does not write one cannot
  // reuse it.
  for (const auto& c : cases) {
    fs::remove(dir_.path() / "bad.tar.zst");
    // Output is discarded; only the shell's exit status counts, so a tar without zstd support
    // fails here.
    ASSERT_EQ(std::system((c.command + " >/dev/null 2>&1").c_str()), 0) << c.command;
    FolderInstaller installer(client_ / "velmarix", work_root_);
    auto work = installer.install(release("0.3.0"), slurp(dir_.path() / "bad.tar.zst"));
    ASSERT_FALSE(work) << c.what;
    // starts_with lets install append detail, such as the offending path, after the expected text.
    EXPECT_TRUE(work.error().starts_with(c.error)) << c.what << ": " << work.error();
    EXPECT_EQ(slurp(client_ / "velmarix"), "old client") << c.what;
    EXPECT_TRUE(fs::is_empty(work_root_)) << c.what;  // nothing half-unpacked stays behind
  }
}

// Runs `body` in a child process that sees a tmpfs of `size` bytes at `at`,
// and answers what it returned; none where no mount namespace can be had.
std::optional<std::string> on_a_small_volume(const fs::path& at, std::size_t size,
                                             const std::function<std::string()>& body) {
  // The child's answer comes back through this pipe; the parent reads until every write end is
  // closed.
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  // Taken before fork so the child can map itself onto the caller's ids inside a new user
  // namespace.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // Writes the answer and ends the child with _exit, so the forked copy of the test process runs
    // no destructors or test teardown.
    auto reply = [&](const std::string& text) {
      (void)!::write(out[1], text.data(), text.size());
      ::_exit(0);
    };
    // Writes the whole string in one call, as the proc id-map files require.
    auto put = [](const char* file, const std::string& text) {
      int fd = ::open(file, O_WRONLY);
      bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    // Root can unshare a mount namespace directly; any other user first enters a user namespace in
    // which it is root, which allows the mount.
    if (uid == 0) {
      // A single 0x01 byte is the sentinel the parent reads as having no namespace.
      if (::unshare(CLONE_NEWNS) != 0) reply("\x01");
    } else if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
               !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
               !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      // Reached when any setup step fails; "deny" must be written to setgroups before an
      // unprivileged gid_map write is accepted, and each map makes id 0 inside stand for the
      // caller's id.
      reply("\x01");
    }
    // size caps the tmpfs, so writing past it fails as a full disk; mode=0700 keeps its root
    // owner-only.
    std::string options = "size=" + std::to_string(size) + ",mode=0700";
    // Making the whole tree private first keeps the tmpfs mount from propagating back to the
    // parent's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      reply("\x01");
    }
    reply(body());
  }
  ::close(out[1]);
  std::string got;
  char buffer[4096];
  // Reads until end of file, which comes once the child exits and its write end closes.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only the sentinel means setup failed; any other text, even empty text, is what body returned.
  if (got == "\x01") return std::nullopt;
  return got;
}

TEST_F(FolderInstallerTest, a_full_disk_says_that_the_disk_is_full) {
  // A release larger than the volume it is unpacked on.
  std::string noise(1 << 20, '\0');
  // A fixed seed makes the 1 << 20 bytes (1 MiB) of data the same on every run.
  std::mt19937 random(7);
  for (auto& c : noise) c = static_cast<char>(random());
  write(next_ / "share" / "data.bin", noise);
  // Packed in the parent, before the small volume exists, so packing is not limited by it.
  const std::string archive = pack_folder(next_, dir_.path());
  const fs::path volume = dir_.path() / "volume";
  fs::create_directories(volume);

  // 256 << 10 is 262144 bytes, a quarter of the data file alone, so unpacking cannot fit.
  auto text = on_a_small_volume(volume, 256 << 10, [&] {
    // Both the client folder and the updates root live on the small volume the child sees at
    // volume.
    write(volume / "velmarix" / "velmarix", "old client");
    mark_client_folder(volume / "velmarix");
    FolderInstaller installer(volume / "velmarix" / "velmarix", volume / "updates");
    auto work = installer.install(release("0.3.0"), archive);
    return work ? std::string("installed") : work.error();
  });
  // Where no namespace can be had the test is skipped, not failed.
  if (!text) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(*text, "cannot unpack the update: the disk is full");
}

TEST_F(FolderInstallerTest, never_replaces_a_folder_that_is_not_the_clients_own) {
  // A marker as releases wrote it before they named every level.
  static constexpr const char* kTopOnly = R"({"package":"Velmarix","entries":["velmarix","share"]})";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;  // applied to the client's folder
    std::string reason;
  };
  const Case cases[] =
      {
          {"no marker", [](const fs::path& f) { fs::remove(f / kClientMarker); }, "it carries no .velmarix-client"},
          {"a file the release did not bring", [](const fs::path& f) { write(f / "notes.txt", "mine"); },
           "it holds notes.txt, which did not come with the client"},
          {"a file put into a subfolder", [](const fs::path& f) { write(f / "share" / "mine.txt", "mine"); },
           "it holds share/mine.txt, which did not come with the client"},
          {"a folder put into a subfolder", [](const fs::path& f) { fs::create_directories(f / "share" / "saves"); },
           "it holds share/saves, which did not come with the client"},
          {"a marker that names the top level only", [](const fs::path& f) { write(f / kClientMarker, kTopOnly); },
           "it holds share/old.txt, which did not come with the client"},
          {"a marker lent by a link",
           [](const fs::path& f) {
    // The real marker is moved beside the folder and reached only through a link, which the check
    // must not accept.
    fs::rename(f / kClientMarker, f.parent_path() / "lent");
    fs::create_symlink(f.parent_path() / "lent", f / kClientMarker);
           },
           "it carries no .velmarix-client"},
          {"a marker of another package",
           [](const fs::path& f) { write(f / kClientMarker, R"({"package":"Other","entries":["velmarix","share"]})"); },
           "its .velmarix-client is not a marker of Velmarix"},
          {"a marker that is not JSON", [](const fs::path& f) { write(f / kClientMarker, "yes"); },
           "its .velmarix-client is not a marker of Velmarix"},
          {"a marker larger than any release writes",
           [](const fs::path& f) { fs::resize_file(f / kClientMarker, kMaxClientMarkerBytes + 1); },
           "its .velmarix-client is too large (over 4 MiB)"},
          {"a marker with text after a NUL byte",
           [](const fs::path& f) { write(f / kClientMarker, slurp(f / kClientMarker) + '\0' + R"({"garbage":)"); },
           "its .velmarix-client is not a marker of Velmarix"},
  };
  // One archive serves every case; each case rebuilds the client folder from scratch before
  // spoiling it.
  const std::string archive = pack_folder(next_, dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(client_);
    write(client_ / "velmarix", "old client");
    write(client_ / "share" / "old.txt", "old");
    mark_client_folder(client_);
    c.spoil(client_);

    FolderInstaller installer(client_ / "velmarix", work_root_);
    // foreign_folder names the spoiled folder already after construction, before install is tried.
    EXPECT_EQ(installer.foreign_folder(), client_);
    // check_own_folder gives the bare reason, which install's error then wraps with the folder's
    // path.
    auto own = check_own_folder(client_);
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error(), c.reason);
    auto work = installer.install(release("0.3.0"), archive);
    ASSERT_FALSE(work);
    EXPECT_EQ(work.error(),
              "the client's folder " + client_.string() + " is not its own, so no update replaces it: " + c.reason);
    EXPECT_EQ(slurp(client_ / "velmarix"), "old client");
    EXPECT_EQ(slurp(client_ / "share" / "old.txt"), "old");
    // A refused install never creates work_root_.
    EXPECT_FALSE(fs::exists(work_root_));
    // Nothing beside the folder is a leftover to remove either.
    EXPECT_EQ(installer.leftover_folders(), std::vector<fs::path>{work_root_});
  }
}

TEST(UpdaterLeftovers, removes_only_working_folders_and_never_follows_links) {
  platform::testing::TempDir dir;
  auto tmp = dir.path() / "tmp";
  auto outside = dir.path() / "outside";
  write(outside / "keep.txt", "keep");
  struct Entry {
    const char* name;
    enum { Folder, Unmarked, File, Link } kind;
    bool removed;
  };
  const Entry entries[] = {
      {"Velmarix-0.3.0-updater-abc", Entry::Folder, true},
      {"Velmarix-updater-x", Entry::Folder, true},              // the prefix's "-" starts the marker
      {"Velmarix-0.3.0-updater-mine", Entry::Unmarked, false},  // a folder the updater did not make
      {"Velmarix-0.3.0-updater-file", Entry::File, false},
      {"Velmarix-0.3.0-updater-link", Entry::Link, false},
      {"Other-0.3.0-updater-abc", Entry::Folder, false},
      {"Velmarix-0.3.0-abc", Entry::Folder, false},
      {"velmarix-0.3.0-updater-abc", Entry::Folder, false},  // case-sensitive
  };
  // Each real or unmarked folder also gets a link to outside, so a removal that followed links
  // would delete keep.txt.
  for (const auto& e : entries) {
    auto p = tmp / e.name;
    if (e.kind == Entry::Folder || e.kind == Entry::Unmarked) {
      write(p / "inside.txt", "x");
      fs::create_directory_symlink(outside, p / "link-inside");
      // Only Folder entries get kWorkMarker; Unmarked ones are otherwise the same and must stay.
      if (e.kind == Entry::Folder) write(p / kWorkMarker, "");
    } else if (e.kind == Entry::File) {
      write(p, "x");
    } else {
      fs::create_directories(tmp);
      fs::create_directory_symlink(outside, p);
    }
  }
  remove_updater_leftovers(tmp, kPackageName);
  for (const auto& e : entries) {
    // symlink_status makes a remaining link count as existing without following it.
    EXPECT_EQ(!fs::exists(fs::symlink_status(tmp / e.name)), e.removed) << e.name;
  }
  EXPECT_EQ(slurp(outside / "keep.txt"), "keep");
  remove_updater_leftovers(dir.path() / "missing", kPackageName);  // nothing to list: nothing happens
}

// A kWorkClient folder without its own marker stays whole, since nothing says what in it is the
// client's; unpacking goes, and the marker stays because the folder is not empty.
TEST(UpdaterLeftovers, a_client_folder_without_its_marker_stays_whole_and_an_unfinished_unpacking_goes) {
  platform::testing::TempDir dir;
  const auto work = dir.path() / "Velmarix-0.3.0-updater-abc";
  write(work / kWorkMarker, "");
  write(work / kWorkClient / "velmarix", "whose?");
  write(work / kWorkUnpacking / "velmarix", "half");
  remove_updater_leftovers(dir.path(), kPackageName);
  EXPECT_EQ(slurp(work / kWorkClient / "velmarix"), "whose?");
  EXPECT_FALSE(fs::exists(work / kWorkUnpacking));
  EXPECT_TRUE(fs::exists(work / kWorkMarker));
}

TEST(UpdaterLeftovers, a_working_folder_whose_new_client_is_on_trial_stays_until_its_guard_is_gone) {
  platform::testing::TempDir dir;
  const auto work = dir.path() / "Velmarix-0.3.0-updater-abc";
  write(work / kWorkMarker, "");
  write(work / kWorkUnpacking / "velmarix", "previous");
  {
    // A zero timeout takes the lock at once or fails; holding it here plays the part of a running
    // guard.
    auto guard = platform::FileLock::acquire(work / kWorkTrial, std::chrono::milliseconds(0));
    ASSERT_TRUE(guard);
    // The trial file exists and is locked, so this pass must skip the working folder.
    remove_updater_leftovers(dir.path(), kPackageName);
    EXPECT_EQ(slurp(work / kWorkUnpacking / "velmarix"), "previous");
  }
  // A guard that ended (or died) lets its lock go: a leftover like any other.
  remove_updater_leftovers(dir.path(), kPackageName);
  // With the lock released the whole working folder goes, its marker and trial file included.
  EXPECT_FALSE(fs::exists(work));
}

}  // namespace
}  // namespace velmarix::updater
