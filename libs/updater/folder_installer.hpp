#pragma once
// FolderInstaller: installs a client update on Linux, where the client is a
// self-contained folder (its executable with the interface built in). The
// archive is unpacked into a private working folder, made durable, exchanged
// with the client's folder in one rename, and the new client replaces this
// process. The working folder then holds the previous client until the new
// one has said it started; a guard puts the previous one back when it does
// not (restart_guard.hpp). Only a folder that is the client's
// own (client_folder.hpp) is ever exchanged.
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

  // Puts the release in place of the client's folder; answers the working
  // folder, which now holds the previous client. The running process goes on.
  std::expected<std::filesystem::path, std::string> install(const FoundRelease& release, std::string_view bytes);

  // The folders where working folders of earlier updates may be left.
  std::vector<std::filesystem::path> leftover_folders() const;

  std::optional<std::filesystem::path> foreign_folder() const override;

  // For tests that change the client's folder between the unpacking and the
  // exchange: called once the release is unpacked and on the disk, right
  // before the folder is checked the last time.
  void set_unpacked_hook(std::function<void()> hook) { unpacked_hook_ = std::move(hook); }
  // ... and right after the exchange, before the new client is started.
  void set_exchanged_hook(std::function<void()> hook) { exchanged_hook_ = std::move(hook); }

 private:
  std::filesystem::path executable_;
  std::filesystem::path work_root_;
  std::vector<std::string> restart_args_;
  std::string current_version_;
  std::chrono::milliseconds start_wait_ = kStartWait;
  std::function<void()> unpacked_hook_;
  std::function<void()> exchanged_hook_;
};

}  // namespace velmarix::updater
