#pragma once
// FolderInstaller: installs a client update on Linux, where the client is a
// self-contained folder (its executable with the interface built in). The
// archive is unpacked into a private working folder and made durable, and
// this process becomes the guard of the new client's trial
// (restart_guard.hpp), which starts the new client from the working folder
// and exchanges the two folders in one rename only once it said it started.
// Only a folder that is the client's own (client_folder.hpp) is ever
// exchanged.
//
// Thread-safety: none needed; one restart runs at a time.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/restart.hpp"
#include "updater/restart_guard.hpp"

namespace velmarix::updater {

class FolderInstaller : public Installer {
 public:
  // `executable`: the running client's executable, inside the client's folder.
  // `work_root`: a per-user folder (created 0700 when missing) for working
  // folders; used when it lies on the client folder's volume, else the working
  // folder goes beside the client's folder.
  FolderInstaller(std::filesystem::path executable, std::filesystem::path work_root,
                  std::vector<std::string> restart_args = {});

  std::expected<void, std::string> install_and_restart(const FoundRelease& release, std::string_view bytes) override;

  // The running client's version, which a failed update's record names as
  // the one put back.
  void set_current_version(std::string version) { current_version_ = std::move(version); }
  // How long the new client may take to say it started (kStartWait).
  void set_start_wait(std::chrono::milliseconds wait) { start_wait_ = wait; }

  // Unpacks the release into a new working folder, checked and on the disk;
  // answers that folder, whose kWorkClient holds the release. The client's
  // folder is not touched.
  std::expected<std::filesystem::path, std::string> install(const FoundRelease& release, std::string_view bytes);

  // Where the running client's executable is now: a client that started on
  // trial from a working folder has since moved into the client's folder
  // with it. Without one, the executable stays where it was given.
  void set_executable_source(std::function<std::optional<std::filesystem::path>()> source) {
    executable_source_ = std::move(source);
  }

  // The folders where working folders of earlier updates may be left.
  std::vector<std::filesystem::path> leftover_folders() const;

  std::optional<std::filesystem::path> foreign_folder() const override;
  std::optional<UnchangeableFolder> unchangeable_folder() const override;

  // For tests that change the client's folder while the release is
  // unpacked: called once it is unpacked and on the disk, right before the
  // folder is checked the last time.
  void set_unpacked_hook(std::function<void()> hook) { unpacked_hook_ = std::move(hook); }

 private:
  std::filesystem::path executable_;
  std::filesystem::path work_root_;
  std::vector<std::string> restart_args_;
  std::string current_version_;
  std::chrono::milliseconds start_wait_ = kStartWait;
  std::function<std::optional<std::filesystem::path>()> executable_source_;
  std::function<void()> unpacked_hook_;

  std::filesystem::path executable() const;
  // The work root, made when it is missing.
  std::error_code make_work_root() const;
};

// Where a working folder must go for its release to take the place of
// `client_dir` in one exchange: `work_root` when an exchange between it and
// the client's parent folder works, else that parent itself; or why neither
// does (the parent cannot be written, is read-only, or lies on another
// mount than the work root and refuses the exchange). Found out by trying:
// two scratch folders are made, exchanged and removed again. Nothing short
// of trying tells: a bind mount shares its device number with the file
// system it shows, and a folder's permissions do not say what a
// read-only mount or a security module refuse.
std::expected<std::filesystem::path, std::error_code> exchange_parent(const std::filesystem::path& work_root,
                                                                      const std::filesystem::path& client_dir);

// Puts the release in the working folder `work` in place of `client_dir`,
// in one rename, once both are checked: `work`'s kWorkClient then holds the
// previous client. Nothing changes when either is not a client folder of
// ours (an English text says why).
std::expected<void, std::string> keep_release(const std::filesystem::path& work,
                                              const std::filesystem::path& client_dir);

}  // namespace velmarix::updater
