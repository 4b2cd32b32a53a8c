#include "updater/folder_installer.hpp"

#include <array>
#include <cstddef>
#include <fstream>

#include "base/hex.hpp"
#include "platform/dir_walk.hpp"
#include "platform/file.hpp"
#include "platform/file_lock.hpp"
#include "platform/folder_swap.hpp"
#include "platform/fs.hpp"
#include "platform/program.hpp"
#include "platform/random.hpp"
#include "updater/archive.hpp"
#include "updater/client_folder.hpp"
#include "updater/fail.hpp"
#include "updater/failed_update.hpp"
#include "updater/leftovers.hpp"
#include "updater/restart_guard.hpp"

namespace velmarix::updater {
namespace {

// Makes the unpacked tree durable before it takes the client's place: after
// the exchange only it holds a client, and a power loss must not leave that
// client's files empty or missing.
std::error_code sync_tree(const std::filesystem::path& root) {
  std::error_code failed;
  auto walked = platform::walk_tree(root, [&](const platform::WalkEntry& entry) {
    if (entry.kind == platform::WalkEntry::Kind::Folder) {
      failed = platform::sync_folder(entry.path);
    } else if (entry.kind == platform::WalkEntry::Kind::File) {
      auto file = platform::File::open_read(entry.path);
      failed = file ? file->flush_data() : file.error();
    }
    return !failed;
  });
  if (!walked) return walked.error().error;
  if (failed) return failed;
  return platform::sync_folder(root);
}

std::string random_suffix() {
  std::array<std::byte, 8> bytes{};
  platform::random_bytes(bytes);
  return base::to_hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace

FolderInstaller::FolderInstaller(std::filesystem::path executable, std::filesystem::path work_root,
                                 std::vector<std::string> restart_args)
    : executable_(std::move(executable)), work_root_(std::move(work_root)), restart_args_(std::move(restart_args)) {}

std::filesystem::path FolderInstaller::executable() const {
  if (executable_source_) {
    if (auto now = executable_source_()) return *now;
  }
  return executable_;
}

std::vector<std::filesystem::path> FolderInstaller::leftover_folders() const {
  // Beside the client's folder only when that folder is the client's own: a
  // working folder goes there only then.
  const auto exe = executable();
  if (!check_own_folder(exe.parent_path())) return {work_root_};
  return {work_root_, exe.parent_path().parent_path()};
}

std::optional<std::filesystem::path> FolderInstaller::foreign_folder() const {
  const auto exe = executable();
  if (exe.empty() || !check_own_folder(exe.parent_path())) return exe.parent_path();
  return std::nullopt;
}

std::error_code FolderInstaller::make_work_root() const {
  auto kind = platform::entry_kind(work_root_);
  if (!kind) return kind.error();
  if (*kind != platform::EntryKind::Missing) return {};
  std::error_code parents;
  std::filesystem::create_directories(work_root_.parent_path(), parents);
  return platform::create_private_folder(work_root_);
}

std::optional<Installer::UnchangeableFolder> FolderInstaller::unchangeable_folder() const {
  const auto exe = executable();
  if (exe.empty()) return std::nullopt;
  (void)make_work_root();
  auto parent = exchange_parent(work_root_, exe.parent_path());
  if (parent) return std::nullopt;
  return UnchangeableFolder{exe.parent_path(), parent.error().message()};
}

std::expected<std::filesystem::path, std::error_code> exchange_parent(const std::filesystem::path& work_root,
                                                                      const std::filesystem::path& client_dir) {
  const auto client_parent = client_dir.parent_path();
  const std::string name = ".velmarix-exchange-probe-" + random_suffix();
  const auto beside = client_parent / name;
  if (auto ec = platform::create_private_folder(beside)) return std::unexpected(ec);
  auto try_with = [&](const std::filesystem::path& other) -> std::error_code {
    if (auto ec = platform::create_private_folder(other)) return ec;
    auto ec = platform::exchange_paths(other, beside);
    (void)platform::remove_tree(other);
    return ec;
  };
  std::error_code failed;
  std::filesystem::path parent;
  if (platform::entry_kind(work_root).value_or(platform::EntryKind::Missing) == platform::EntryKind::Folder &&
      !try_with(work_root / name)) {
    parent = work_root;
  } else if (auto ec = try_with(client_parent / (name + "-2")); !ec) {
    parent = client_parent;
  } else {
    failed = ec;
  }
  (void)platform::remove_tree(beside);
  if (failed) return std::unexpected(failed);
  return parent;
}

std::expected<void, std::string> keep_release(const std::filesystem::path& work,
                                              const std::filesystem::path& client_dir) {
  // Checked right before the exchange: a file put into the client's folder
  // during the trial would go with the previous client; what lands after
  // this check stays in the leftover, which removes only what its marker names.
  if (auto own = check_own_folder(client_dir); !own) {
    return fail("the client's folder " + client_dir.string() +
                " is not its own, so no update replaces it: " + own.error());
  }
  if (auto own = check_own_folder(work / kWorkClient); !own)
    return fail("the update is not a client folder: " + own.error());
  if (auto swap = platform::exchange_paths(work / kWorkClient, client_dir)) {
    return fail("cannot put the update in place of " + client_dir.string() + ": " + swap.message());
  }
  // The exchange itself: both parents' entries changed.
  (void)platform::sync_folder(client_dir.parent_path());
  (void)platform::sync_folder(work);
  return {};
}

std::expected<std::filesystem::path, std::string> FolderInstaller::install(const FoundRelease& release,
                                                                           std::string_view bytes) {
  const auto exe = executable();
  const auto client_dir = exe.parent_path();
  if (platform::entry_kind(client_dir).value_or(platform::EntryKind::Missing) != platform::EntryKind::Folder) {
    return fail("the client's folder " + client_dir.string() + " cannot be replaced");
  }
  // Checked here, not only at start: whatever was put into the folder since
  // then would be cut off with the previous client.
  if (auto own = check_own_folder(client_dir); !own) {
    return fail("the client's folder " + client_dir.string() +
                " is not its own, so no update replaces it: " + own.error());
  }
  // Without a work root the working folder goes beside the client's folder.
  (void)make_work_root();
  // The exchange is one rename, so the working folder goes where one works.
  auto parent = exchange_parent(work_root_, client_dir);
  if (!parent) {
    return fail("the client's folder " + client_dir.string() +
                " cannot be replaced by this user: " + parent.error().message());
  }
  const auto work = *parent / (std::string(kPackageName) + "-" + release.version + "-updater-" + random_suffix());
  if (auto ec = platform::create_private_folder(work)) {
    return fail("cannot create " + work.string() + ": " + ec.message());
  }
  if (!(std::ofstream(work / kWorkMarker) << kPackageName)) {
    (void)platform::remove_tree(work);
    return fail("cannot write " + (work / kWorkMarker).string());
  }
  // Unpacked under a name of its own, so that a leftover of an update cut off
  // here is known for the updater's alone; kWorkClient always holds a
  // checked client folder.
  const auto unpacking = work / kWorkUnpacking;
  const auto fresh = work / kWorkClient;
  std::error_code ec;
  std::filesystem::create_directory(unpacking, ec);
  if (ec) {
    (void)platform::remove_tree(work);
    return fail("cannot create " + unpacking.string() + ": " + ec.message());
  }
  if (auto unpacked = unpack_client_archive(bytes, unpacking); !unpacked) {
    (void)platform::remove_tree(work);
    return fail(unpacked.error());
  }
  const auto new_executable = unpacking / exe.filename();
  if (platform::entry_kind(new_executable).value_or(platform::EntryKind::Missing) != platform::EntryKind::File) {
    (void)platform::remove_tree(work);
    return fail("the update holds no " + exe.filename().string());
  }
  // The new folder must stay the client's own, or the next update would refuse it.
  if (auto own = check_own_folder(unpacking); !own) {
    (void)platform::remove_tree(work);
    return fail("the update is not a client folder: " + own.error());
  }
  std::error_code synced = sync_tree(unpacking);
  if (!synced) synced = platform::rename_replace(unpacking, fresh);
  if (!synced) synced = platform::sync_folder(work);
  if (synced) {
    (void)platform::remove_tree(work);
    return fail("cannot write the update to the disk: " + synced.message());
  }
  if (unpacked_hook_) unpacked_hook_();
  // Checked again at the end: the unpacking and the writing take a while,
  // and an update of a folder that stopped being the client's own is
  // refused now rather than after the trial.
  if (auto own = check_own_folder(client_dir); !own) {
    (void)platform::remove_tree(work);
    return fail("the client's folder " + client_dir.string() +
                " is not its own, so no update replaces it: " + own.error());
  }
  return work;
}

std::expected<void, std::string> FolderInstaller::install_and_restart(const FoundRelease& release,
                                                                      std::string_view bytes) {
  auto work = install(release, bytes);
  if (!work) return std::unexpected(work.error());
  const auto exe = executable();
  GuardPlan plan;
  plan.work = *work;
  plan.client_dir = exe.parent_path();
  plan.executable = exe.filename().string();
  plan.restart_args = restart_args_;
  plan.record = work_root_ / kFailedUpdateFile;
  plan.version = release.version;
  plan.previous_version = current_version_;
  plan.wait = start_wait_;
  // Held from here through the guard, which takes it up: a start that won
  // the single-instance claim once this process let it go must find the
  // trial held, or it would remove the release as a leftover.
  auto trial = platform::FileLock::acquire(*work / kWorkTrial, std::chrono::milliseconds(0));
  if (!trial) {
    remove_working_folder(*work);
    return fail("cannot start the updated client: " + trial.error().message());
  }
  plan.trial_lock = trial->descriptor();
  // This process becomes the guard: the same process goes on for whoever
  // started the client, and the new client runs as its child. A request to
  // end it that comes before the guard handles them waits for it.
  auto ec =
      platform::replace_process_holding_requests(exe, {std::string(kGuardArgument), guard_plan_to_json(plan)},
                                                 {{std::string(kStartedVariable), std::nullopt}}, {plan.trial_lock});
  // Still here: nothing was tried, and nothing but the release was changed.
  remove_working_folder(*work);
  return fail("cannot start the updated client: " + ec.message());
}

}  // namespace velmarix::updater
