#pragma once
// The library folder choice: the system's folder picker, the install-location
// check of a game folder inside the choice, then `library_dir` in
// settings.json and in the download manager. Runs on the blocking pool (the
// picker blocks its thread). The check runs without a lock; the storing
// steps hold `settings_mutex` and take the manager's library-folder mutex
// inside it.

#include <expected>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "app/client.hpp"
#include "ui/ui_error.hpp"

namespace velmarix::app {

// The chosen folder's text, or none when the picker was closed.
std::expected<std::optional<std::string>, ui::UiError> choose_library_folder_task(AppHandle& app, Client& client);

// A path as display text: bytes that are not UTF-8 read as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace velmarix::app
