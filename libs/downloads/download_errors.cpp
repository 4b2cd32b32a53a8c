/*
 * Builds the user-facing errors of downloads, installs and repairs, each with a code, an English
 * text and, where a value varies, that value as a named parameter, and maps depot errors onto
 * them. error_code_name gives the shorter telemetry name for the same error kinds.
 */
#include "downloads/download_errors.hpp"

#include <cstdio>
#include <string>

namespace velmarix::downloads {
namespace {

// Divides by 2^30 and rounds to one decimal: 1610612736 bytes gives "1.5". Even the largest count,
// about "17179869184.0", fits the 64-byte buffer.
std::string gib_text(std::uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1073741824.0);
  return text;
}

}  // namespace

ui::UiError file_mismatch_error() {
  return ui::ui_error("file_mismatch", "A file didn't match its signature. Repair to download it again.");
}

ui::UiError record_too_large_error(const std::filesystem::path& record) {
  // Only the file name goes into the text and the "record" parameter, not the full path.
  const std::string name = record.filename().string();
  auto error = ui::ui_error_with_text("record_too_large", "This game's install record (" + name +
                                                              ") is too large to be read. Repair the game to "
                                                              "write it again.");
  error.params["record"] = name;
  return error;
}

ui::UiError record_unreadable_error(const std::filesystem::path& record) {
  const std::string name = record.filename().string();
  auto error = ui::ui_error_with_text("record_unreadable", "This game's install record (" + name +
                                                               ") cannot be read. Repair the game to write it again.");
  error.params["record"] = name;
  return error;
}

ui::UiError staging_renamed_error(const std::string& path) {
  auto error = ui::ui_error_with_text("staging_renamed", "A file being installed (" + path +
                                                             ") was given another name during the install, so it "
                                                             "was not used. Try again to download it afresh.");
  error.params["path"] = path;
  return error;
}

ui::UiError update_refused_error(const std::string& reason) {
  auto error = ui::ui_error_with_text(std::string(kUpdateRefusedCode), "The update was not installed: " + reason);
  error.params["reason"] = reason;
  return error;
}

ui::UiError install_refused_error(const std::string& reason) {
  auto error = ui::ui_error_with_text("install_refused", "The game was not installed: " + reason);
  error.params["reason"] = reason;
  return error;
}

ui::UiError repair_refused_error(const std::string& reason) {
  auto error = ui::ui_error_with_text("repair_refused", "The game was not repaired: " + reason);
  error.params["reason"] = reason;
  return error;
}

ui::UiError not_installed_error() { return ui::ui_error("not_installed", "This game is not installed."); }

ui::UiError busy_error() { return ui::ui_error("busy", "Wait for the current operation to finish."); }

ui::UiError no_space_error(std::uint64_t needed, std::uint64_t available) {
  auto error = ui::ui_error_with_text("no_space", "Not enough disk space. " + gib_text(needed) + " GB needed, " +
                                                      gib_text(available) + " GB free.");
  error.params["needed_bytes"] = needed;
  error.params["free_bytes"] = available;
  return error;
}

ui::UiError files_verified_error(std::uint64_t count) {
  // Both numbers are the same count: 1200 gives "1200 of 1200 files verified".
  auto error = ui::ui_error_with_text("files_verified",
                                      std::to_string(count) + " of " + std::to_string(count) + " files verified");
  error.params["count"] = count;
  return error;
}

ui::UiError download_error_to_ui(const content::DepotError& error) {
  using K = content::DepotError::Kind;
  switch (error.kind()) {
    case K::Integrity: {
      using Fault = content::DepotError::Integrity::Fault;
      const auto& e = *error.get_if<content::DepotError::Integrity>();
      // Record and staging faults get their own messages naming the file; a content fault, or any
      // fault value the switch does not list, ends up as file_mismatch.
      switch (e.fault) {
        case Fault::RecordTooLarge:
          return record_too_large_error(e.path);
        case Fault::RecordUnreadable:
          return record_unreadable_error(e.path);
        case Fault::StagingRenamed:
          // generic_string gives the path with "/" separators.
          return staging_renamed_error(e.path.generic_string());
        case Fault::Content:
          break;
      }
      return file_mismatch_error();
    }
    case K::Signature:
      return file_mismatch_error();
    case K::NoSpace: {
      const auto& e = *error.get_if<content::DepotError::NoSpace>();
      return no_space_error(e.needed, e.available);
    }
    case K::Auth:
      return ui::ui_error("sign_in_to_download", "Sign in to download this game.");
    case K::Network:
      return ui::ui_error("download_interrupted", "Download interrupted. It will resume where it stopped.");
    case K::Server: {
      const auto status = error.get_if<content::DepotError::Server>()->status;
      // Only 403 and 404 read as the game being unavailable; other statuses fall through to
      // "other" with the error's own message.
      if (status == 403 || status == 404) {
        return ui::ui_error("game_unavailable", "This game isn't available right now.");
      }
      break;
    }
    default:
      break;
  }
  // Kinds with no case, Io among them, reach this line: the code is "other" and the text is the
  // error's message.
  return ui::ui_error_with_text("other", error.message());
}

std::string_view error_code_name(const content::DepotError& error) {
  using K = content::DepotError::Kind;
  // Unlike the UI mapping, Io has its own name here, and only the kind decides: neither the Server
  // status nor the Integrity fault is looked at.
  switch (error.kind()) {
    case K::Io:
      return "io";
    case K::Signature:
      return "signature";
    case K::Integrity:
      return "integrity";
    case K::NoSpace:
      return "no_space";
    case K::Auth:
      return "auth";
    case K::Network:
      return "network";
    case K::Server:
      return "server";
    default:
      return "other";
  }
}

}  // namespace velmarix::downloads
