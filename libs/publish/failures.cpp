/*
 * Builds the UiErrors the interface shows for publishing. Three builders add a fixed text and a
 * parameter: the linked path, or the id of a build that was uploaded but not put on its channel.
 * push_error_to_ui maps a DepotError to a fixed UiError by its kind, and for server refusals by
 * API code and status. Any other server refusal keeps its message, status and API code under the
 * "other" code.
 */
#include "publish/failures.hpp"

#include <string>

namespace velmarix::publish {

using content::DepotError;
using ui::ui_error;

// The path goes into the text and also into a "path" parameter, so the interface can show it on
// its own.
UiError folder_has_link(std::string_view path) {
  UiError e =
      ui::ui_error_with_text("folder_has_link", "This folder contains a link or junction (" + std::string(path) +
                                                    "). A build cannot contain links: copy the files instead.");
  return ui::with_param(std::move(e), "path", path);
}

UiError cancelled_after_upload(std::string_view build_id) {
  UiError e = ui::ui_error_with_text("push_cancelled_uploaded",
                                     "Upload cancelled before the build was put on its channel. Build " +
                                         std::string(build_id) + " is uploaded and ready, but not on the channel.");
  return ui::with_param(std::move(e), "build_id", build_id);
}

UiError curation_notice(std::string_view build_id) {
  UiError e = ui::ui_error_with_text(
      "curation_locked", "This game is in curation: its Stable build cannot be replaced until it is released. Build " +
                             std::string(build_id) + " is uploaded and ready, but not on the channel.");
  return ui::with_param(std::move(e), "build_id", build_id);
}

UiError push_error_to_ui(const DepotError& error) {
  if (error.is<DepotError::Cancelled>()) return ui_error(kPushCancelled);
  if (error.is<DepotError::Auth>()) return ui_error(kSignIn);
  if (error.is<DepotError::Network>()) return ui_error(kOffline);
  if (const auto* refused = error.get_if<DepotError::Server>()) {
    const std::string& code = refused->code;
    if (code == "publish_hold") return ui_error(kPublishHold);
    if (code == "step_up_required") return ui_error(kStepUpRequired);
    if (code == "charter_incomplete") return ui_error(kCharterMissing);
    // The forbidden and closed codes map only with status 403. A 404 with code "forbidden" falls
    // through to "other", carrying status 404 and api_code "forbidden".
    if (refused->status == 403 && code == "forbidden") return ui_error(kPublishForbidden);
    if (refused->status == 403 &&
        (code == "publish_closed" || code == "publish_not_allowed" || code.starts_with("publish_access"))) {
      return ui_error(kPublishClosed);
    }
    UiError e = ui::ui_error_with_text(kOtherCode, refused->message);
    e.params.insert_or_assign("status", refused->status);
    e.params.insert_or_assign("api_code", code);
    return e;
  }
  // Kinds not mapped above keep the DepotError's own message under the "other" code.
  return ui::ui_error_with_text(kOtherCode, error.message());
}

}  // namespace velmarix::publish
