#pragma once
// The user-facing errors of downloads, installs and launches, and the
// telemetry name of a depot error's kind. Pure functions; any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "content/error.hpp"
#include "ui/ui_error.hpp"

namespace velmarix::downloads {

// Signature, Integrity -> "file_mismatch", but an Integrity error of a
// record refused for its size -> "record_too_large", of a record that does
// not read as one -> "record_unreadable", of a staging file given another
// name during the install -> "staging_renamed"; NoSpace -> "no_space"; Auth ->
// "sign_in_to_download"; Network -> "download_interrupted"; Server 403 or 404
// -> "game_unavailable"; anything else "other" with the error's own text.
ui::UiError download_error_to_ui(const content::DepotError& error);

// "Not enough disk space. {} GB needed, {} GB free." with both counts (GiB,
// one decimal) and the params "needed_bytes" and "free_bytes".
ui::UiError no_space_error(std::uint64_t needed, std::uint64_t available);

// "{} of {} files verified" with the param "count".
ui::UiError files_verified_error(std::uint64_t count);

ui::UiError file_mismatch_error();

// "This game's install record ({}) is too large to be read. Repair the game
// to write it again." with the record's file name, also as the param "record".
ui::UiError record_too_large_error(const std::filesystem::path& record);

// "This game's install record ({}) cannot be read. Repair the game to write
// it again." with the record's file name, also as the param "record".
ui::UiError record_unreadable_error(const std::filesystem::path& record);

// "A file being installed ({}) was given another name during the install, so
// it was not used. Try again to download it afresh." with the file's build
// path, also as the param "path".
ui::UiError staging_renamed_error(const std::string& path);

// "The update was not installed: {}" with the reason the game folder refused
// it, also as the param "reason". The game stays playable on the build it
// has; the reason stays with the game (a Play or a clean verify does not
// take it away) until an update or repair completes.
inline constexpr std::string_view kUpdateRefusedCode = "update_refused";
ui::UiError update_refused_error(const std::string& reason);

// "The game was not installed: {}" and "The game was not repaired: {}" (codes
// "install_refused" and "repair_refused") with the reason the game folder
// refused the install or the repair, also as the param "reason": the folder,
// not where it lies, is what must change before the player tries again.
ui::UiError install_refused_error(const std::string& reason);
ui::UiError repair_refused_error(const std::string& reason);

// "This game is not installed." (code "not_installed").
ui::UiError not_installed_error();

// "Wait for the current operation to finish." (code "busy").
ui::UiError busy_error();

// "io", "signature", "integrity", "no_space", "auth", "network", "server" or
// "other": the "error_code" of "game.download_failed".
std::string_view error_code_name(const content::DepotError& error);

}  // namespace velmarix::downloads
